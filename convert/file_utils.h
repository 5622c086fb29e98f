// File utilities shared by the pixel store, the decoder chain and the readers.
// Paths are byte strings: the ANSI code page on Win32, UTF-8 on POSIX.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace dropshrink {

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// True when `path` names an entry: folders count. On Win32 a directory search
// decides, so a wildcard pattern that matches something counts too (Windows
// names cannot hold wildcards); POSIX paths are taken literally.
bool FileExists(const std::string& path);

// True when `path`, with one trailing separator removed, names a folder.
bool IsDirectory(const std::string& path);

// True when the file did not exist or was deleted.
bool DeleteIfExists(const std::string& path);

// True when the last character of `path` (a whole double-byte character in
// the ANSI code page) is the path separator.
bool EndsWithSeparator(const std::string& path);

// The system's temporary folder: GetTempPathA on Win32, $TMPDIR or /tmp
// elsewhere. Empty when it cannot be had.
std::string SystemTempFolder();

// folder + prefix + n + ".tmp" for the lowest n >= *next whose name is free;
// `folder` empty means the system's temporary folder. On success *next is the
// number used. Empty when the folder is missing or every name is taken.
std::string MakeTempFileName(const std::string& folder, const std::string& prefix,
                             uint32_t* next = nullptr);

// Length of an open stream in bytes; the stream is left at its start.
// A null stream or a failed seek gives 0.
uint32_t FileLength(FILE* file);

// Size of the file behind an open stream, in 64 bits whatever the platform's
// long; -1 when it cannot be had. The position is not changed.
int64_t FileSize(FILE* file);

// OpenForReading's error for a path that names no regular file.
constexpr int kNotRegularFile = -1;

// Opens `path` for reading in binary mode, if it is a regular file or a link
// to one; anything else (a folder, a FIFO, a socket, a device) is refused at
// once and never waited for. Paths are handed to the system as they are (ANSI on
// Win32). On failure *error, when given, is errno or kNotRegularFile.
FILE* OpenForReading(const std::string& path, int* error = nullptr);

#ifdef _WIN32
// The errno that stands for a Win32 error code, so both platforms describe
// their failures with the same words.
int ErrnoFromWin32(unsigned long code);
#endif

// Reads the whole of a file into `bytes`, for the readers whose libraries
// decode from memory; false when it cannot be opened, read or held.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes);

// True when the file's first `count` bytes could be read into `bytes`: a
// reader looks at its signature before it reads a whole file into memory.
bool ReadFileStart(const std::string& path, uint8_t* bytes, size_t count);

// Owns a C-runtime stream.
class ScopedFile {
 public:
  ScopedFile() = default;
  explicit ScopedFile(FILE* file) : file_(file) {}
  ~ScopedFile() { Close(); }
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;
  ScopedFile(ScopedFile&& other) noexcept : file_(other.Detach()) {}
  ScopedFile& operator=(ScopedFile&& other) noexcept {
    if (this != &other) Reset(other.Detach());
    return *this;
  }

  FILE* Get() const { return file_; }
  explicit operator bool() const { return file_ != nullptr; }
  FILE* Detach() {
    FILE* f = file_;
    file_ = nullptr;
    return f;
  }
  void Reset(FILE* file = nullptr) {
    Close();
    file_ = file;
  }
  // fclose's own result, so a writer can tell that buffered data never
  // reached the disk. True when nothing was open.
  bool Close() {
    if (!file_) return true;
    bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
  }

 private:
  FILE* file_ = nullptr;
};

// The names temporary target files have while they have one (a file
// system without O_TMPFILE, and Win32): short, so a target whose name is
// near the system's limit still gets one.
constexpr const char* kTargetTempPrefix = "~ds";

// The new content of a target, written beside it and moved over it only when
// complete, so a failed write leaves an existing target as it was. Whatever
// ends the process, the new file does not outlive it: on Linux it is made
// with O_TMPFILE and has no name until Commit; on Win32 it is opened to be
// deleted when its handle goes and Commit gives it the target's name as a
// hard link, so it keeps no name of its own; elsewhere it has a short name
// that the exit cleanup removes on a signal. Nothing but the file this
// object holds open is ever deleted.
class TargetFile {
 public:
  TargetFile() = default;
  ~TargetFile() { Abandon(); }
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  // Opens the new file for binary writing. An existing target that is
  // read-only is refused, as a plain "wb" open would be, and left
  // untouched. `unnamed` false takes the way of a file system without
  // unnamed files or hard links: a named file where O_TMPFILE would serve;
  // on Win32 a copy into a named file that is renamed over the target. On
  // failure *error is errno and *readOnly tells a read-only target.
  bool Create(const std::string& targetPath, int* error, bool* readOnly, bool unnamed = true);
  FILE* Stream() const { return file_.Get(); }
  // Flushes and closes the file and moves it over the target. False with
  // *error set when any step fails; the new file is then gone.
  bool Commit(int* error);
  // Removes the new file unless it was committed. Harmless at any time.
  void Abandon();

 private:
  ScopedFile file_;
  std::string targetPath_;
  // The name to remove the file by when closing it does not: a named file
  // on POSIX.
  std::string tempPath_;
  int removalSlot_ = -1;
  // Win32: Commit may give the file the target's name as a hard link.
  bool linkable_ = true;
};

}  // namespace dropshrink
