// The source file, as every reader opens and measures it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace dropshrink {

// OpenForReading's error for a path that names no regular file.
constexpr int kNotRegularFile = -1;

// Opens `path` for reading in binary mode, if it is a regular file or a link
// to one; anything else (a folder, a FIFO, a socket, a device) is refused at
// once and never waited for. Paths are handed to the system as they are
// (ANSI on Win32); on Win32 the file may be one that is to be deleted on
// close. On failure *error, when given, is errno or kNotRegularFile.
FILE* OpenForReading(const std::string& path, int* error = nullptr);

// Size of the file behind an open stream, in 64 bits whatever the platform's
// long; -1 when it cannot be had. The position is not changed.
int64_t FileSize(FILE* file);

// Size of the regular file at `path`; -1 when it cannot be opened.
int64_t FileSizeAt(const std::string& path);

// The length of an open stream as the PCX and Photo CD readers take it: 32
// bits, the stream left at its start. A null stream or a failed seek gives 0.
uint32_t FileLength(FILE* file);

// Reads the whole of a file into `bytes`, for the readers whose libraries
// decode from memory; false when it cannot be opened, read or held.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes);

// True when the file's first `count` bytes could be read into `bytes`: a
// reader looks at its signature before it reads a whole file into memory.
bool ReadFileStart(const std::string& path, uint8_t* bytes, size_t count);

}  // namespace dropshrink
