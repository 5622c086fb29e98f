// Text for the user, written so that a Windows console shows it whatever the
// code pages of the program and of the console.
#pragma once

#include <cstdio>
#include <string>

namespace dropshrink {

// Writes `text`, in the ANSI code page in force (UTF-8 on POSIX), to
// `stream`. A Windows console gets it as UTF-16 (WriteConsoleW): the
// console's own code page may differ from the program's, and a name in any
// script must stay readable. Files and pipes get the bytes as they are.
// False when the text could not be written.
bool WriteText(FILE* stream, const std::string& text);

}  // namespace dropshrink
