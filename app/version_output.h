// DropShrink.exe --version: the same words as the command line's, for a
// program that has no console of its own.
#pragma once

namespace dropshrink {

// True when the program was started as "DropShrink.exe --version".
bool AskedForVersion();

// Writes the version words where the user who asked can read them. False
// when there is nowhere to write them or the write failed.
bool WriteVersionOutput();

}  // namespace dropshrink
