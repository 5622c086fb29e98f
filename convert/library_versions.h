// The image libraries the engine is linked with, and their versions as each
// tells them at run time where it can. Both fronts' --version lists them, so
// a user can match a release against its THIRD-PARTY-NOTICES.txt and the
// libraries' advisories.
#pragma once

#include <string>
#include <vector>

namespace dropshrink {

struct LibraryVersion {
  std::string name;
  std::string version;
};

// In the order of the notices: the JPEG codec, the readers' libraries,
// then the encoder's.
std::vector<LibraryVersion> LibraryVersions();

}  // namespace dropshrink
