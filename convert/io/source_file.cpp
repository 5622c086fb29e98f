#include "convert/io/source_file.h"

#include <cerrno>
#include <new>

#ifdef _WIN32
#include <sys/stat.h>
#include <windows.h>

#include "base/scoped_win.h"
#include "convert/io/win32_files.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/scoped.h"

namespace dropshrink {

FILE* OpenForReading(const std::string& path, int* error) {
  int ignored = 0;
  int& why = error ? *error : ignored;
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    why = kNotRegularFile;
    return nullptr;
  }
  // Delete sharing too: the items a drop offered by their contents are held
  // in files opened to be deleted on close, which no other open may bar.
  ScopedFileHandle handle(CreateFileA(path.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) {
    why = ErrnoFromWin32(GetLastError());
    return nullptr;
  }
  // A console, a pipe or a port would be read as a stream that may never end.
  if (GetFileType(handle.Get()) != FILE_TYPE_DISK) {
    why = kNotRegularFile;
    return nullptr;
  }
  FILE* file = StreamOverHandle(handle.Release(), true);
  if (!file) why = EMFILE;
  return file;
#else
  // Without O_NONBLOCK the open of a FIFO would wait for a writer forever.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why = errno;
    // A socket cannot be opened at all (ENXIO), nor a device without its
    // driver: neither is a regular file, as a FIFO is not.
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) why = kNotRegularFile;
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    why = kNotRegularFile;
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  FILE* file =
      flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? nullptr : fdopen(fd, "rb");
  if (!file) {
    why = errno;
    close(fd);
  }
  return file;
#endif
}

uint32_t FileLength(FILE* file) {
  if (!file) return 0;
  if (std::fseek(file, 0, SEEK_END) != 0) return 0;
  long length = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  return length < 0 ? 0 : static_cast<uint32_t>(length);
}

int64_t FileSize(FILE* file) {
  if (!file) return -1;
#ifdef _WIN32
  struct _stati64 st;
  if (_fstati64(_fileno(file), &st) != 0) return -1;
#else
  struct stat st;
  if (fstat(fileno(file), &st) != 0) return -1;
#endif
  return static_cast<int64_t>(st.st_size);
}

int64_t FileSizeAt(const std::string& path) {
  ScopedFile file(OpenForReading(path));
  return file ? FileSize(file.Get()) : -1;
}

bool ReadFileStart(const std::string& path, uint8_t* bytes, size_t count) {
  ScopedFile file(OpenForReading(path));
  return file && std::fread(bytes, 1, count, file.Get()) == count;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  bytes->clear();
  ScopedFile file(OpenForReading(path));
  if (!file) return false;
  const uint32_t length = FileLength(file.Get());
  try {
    bytes->resize(length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // A length past 32 bits would have been cut: the stream must end here.
  return (length == 0 || std::fread(bytes->data(), 1, length, file.Get()) == length) &&
         std::fgetc(file.Get()) == EOF;
}

}  // namespace dropshrink
