#include "batch/version_words.h"

#include "convert/library_versions.h"

namespace dropshrink {

std::string VersionText() {
  // DROPSHRINK_VERSION comes from the project's version in CMakeLists.txt,
  // the one place a release sets it.
  std::string text = "DropShrink " DROPSHRINK_VERSION "\n";
  for (const LibraryVersion& library : LibraryVersions())
    text += "  " + library.name + " " + library.version + "\n";
  return text;
}

}  // namespace dropshrink
