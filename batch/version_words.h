// What --version prints, the same in both fronts: the program and its
// version, then each library the engine is linked with.
#pragma once

#include <string>

namespace dropshrink {

// "DropShrink 1.0.0\n" and a line per library, "  libpng 1.6.39\n".
std::string VersionText();

}  // namespace dropshrink
