#include "convert/file_utils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstddef>
#include <new>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <winternl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "convert/exit_cleanup.h"

namespace dropshrink {

namespace {

// Widest loop the temporary-name search makes: 2,047,483,648 candidates.
constexpr uint32_t kLastTempNumber = 2047483647u;

// Candidates tried when an exclusive create finds a name taken after the
// existence test said it was free.
constexpr int kExclusiveRetries = 1000;

}  // namespace

bool EndsWithSeparator(const std::string& path) {
  if (path.empty()) return false;
#ifdef _WIN32
  // Walk whole characters: a trail byte of a double-byte character may equal
  // the backslash code without being one.
  size_t last = 0;
  for (size_t i = 0; i < path.size();) {
    last = i;
    i += IsDBCSLeadByte(static_cast<BYTE>(path[i])) && i + 1 < path.size() ? 2 : 1;
  }
  return path.size() - last == 1 && path[last] == '\\';
#else
  // No byte of a multi-byte UTF-8 sequence is '/'.
  return path.back() == '/';
#endif
}

bool FileExists(const std::string& path) {
#ifdef _WIN32
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
#else
  if (path.empty()) return false;
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
#endif
}

bool IsDirectory(const std::string& path) {
  std::string trimmed = path;
  if (EndsWithSeparator(trimmed)) trimmed.pop_back();
  if (trimmed.empty()) trimmed = path;  // the root folder itself
#ifdef _WIN32
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(trimmed.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    // A drive root ("C:") is no directory entry of its own.
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
  struct stat st;
  return stat(trimmed.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

bool DeleteIfExists(const std::string& path) {
#ifdef _WIN32
  if (!FileExists(path)) return true;
  return DeleteFileA(path.c_str()) != 0;
#else
  return unlink(path.c_str()) == 0 || errno == ENOENT;
#endif
}

std::string SystemTempFolder() {
#ifdef _WIN32
  DWORD length = GetTempPathA(0, nullptr);
  if (length == 0) return std::string();
  std::string folder(length, '\0');
  DWORD written = GetTempPathA(length, &folder[0]);
  if (written == 0 || written >= length) return std::string();
  folder.resize(written);
  return folder;
#else
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? std::string(tmp) : std::string("/tmp");
#endif
}

std::string MakeTempFileName(const std::string& folder, const std::string& prefix, uint32_t* next) {
  std::string base = folder.empty() ? SystemTempFolder() : folder;
  if (base.empty() || !IsDirectory(base)) return std::string();
  if (!EndsWithSeparator(base)) base += kPathSeparator;
  for (uint32_t n = next ? *next : 0; n <= kLastTempNumber; ++n) {
    std::string candidate = base + prefix + std::to_string(n) + ".tmp";
    if (!FileExists(candidate)) {
      if (next) *next = n;
      return candidate;
    }
  }
  return std::string();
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

#ifdef _WIN32

int ErrnoFromWin32(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT:
      return ENOMEM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
      return EINVAL;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return EIO;
  }
}

#endif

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
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    why = ErrnoFromWin32(GetLastError());
    return nullptr;
  }
  // A console, a pipe or a port would be read as a stream that may never end.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    why = kNotRegularFile;
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    why = EMFILE;
    return nullptr;
  }
  FILE* file = _fdopen(fd, "rb");
  if (!file) {
    why = errno;
    _close(fd);
  }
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

namespace {

// Where the name of `path` begins: after its last separator (on Win32 also
// "/" and a drive's colon), 0 when it has none.
size_t NameStart(const std::string& path) {
  size_t start = 0;
#ifdef _WIN32
  for (size_t i = 0; i < path.size();) {
    const char c = path[i];
    if (c == '\\' || c == '/' || (c == ':' && i == 1)) start = i + 1;
    i += IsDBCSLeadByte(static_cast<BYTE>(c)) && i + 1 < path.size() ? 2 : 1;
  }
#else
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) start = slash + 1;
#endif
  return start;
}

std::string TempCandidate(const std::string& targetPath, int n) {
  return targetPath.substr(0, NameStart(targetPath)) + kTargetTempPrefix + std::to_string(n) +
         ".tmp";
}

// A read-only file is never replaced, on any system: Windows refuses to
// rename over one, and Linux and Wine would replace it without a word.
bool IsReadOnlyFile(const std::string& path) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         (attributes & FILE_ATTRIBUTE_READONLY);
#else
  // No write permission for its owner is the read-only mark Wine and
  // "chmod a-w" give, and it holds for root too, as on Windows.
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (!(st.st_mode & S_IWUSR) || access(path.c_str(), W_OK) != 0);
#endif
}

#ifdef _WIN32

bool SetDeletePending(HANDLE handle, bool pending) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = pending ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

// The absolute UTF-16 form of an ANSI path: the names the file-information
// calls take count from the current folder, not from the file's.
std::wstring FullWidePath(const std::string& path) {
  const int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], length);
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::wstring();
  std::wstring full(needed, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), needed, &full[0], nullptr);
  if (written == 0 || written >= needed) return std::wstring();
  full.resize(written);
  return full;
}

// Renames the open file by the handle that keeps it open, over an existing
// file of that name.
bool RenameOpenFile(HANDLE handle, const std::string& path) {
  const std::wstring full = FullWidePath(path);
  if (full.empty()) return false;
  const size_t nameBytes = sizeof(WCHAR) * full.size();
  std::string buffer(sizeof(FILE_RENAME_INFO) + nameBytes, '\0');
  FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(&buffer[0]);
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(rename->FileName, full.data(), nameBytes);
  return SetFileInformationByHandle(handle, FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size())) != 0;
}

// Gives the open file a second name, `path`, in place of any file of that
// name: one step that cannot be cut in half. False with the last error set.
bool LinkOpenFile(HANDLE handle, const std::string& path) {
  const std::wstring full = FullWidePath(path);
  UNICODE_STRING ntPath;
  if (full.empty() || !RtlDosPathNameToNtPathName_U(full.c_str(), &ntPath, nullptr, nullptr)) {
    SetLastError(ERROR_BAD_PATHNAME);
    return false;
  }
  std::string buffer(offsetof(FILE_LINK_INFORMATION, FileName) + ntPath.Length, '\0');
  FILE_LINK_INFORMATION* link = reinterpret_cast<FILE_LINK_INFORMATION*>(&buffer[0]);
  link->ReplaceIfExists = TRUE;
  link->RootDirectory = nullptr;
  link->FileNameLength = ntPath.Length;
  std::memcpy(link->FileName, ntPath.Buffer, ntPath.Length);
  RtlFreeUnicodeString(&ntPath);
  IO_STATUS_BLOCK io;
  const NTSTATUS status = NtSetInformationFile(handle, &io, link, static_cast<ULONG>(buffer.size()),
                                               FileLinkInformation);
  if (status < 0) {
    SetLastError(RtlNtStatusToDosError(status));
    return false;
  }
  return true;
}

// Where the file system has no hard links (FAT, exFAT, some network
// shares), the bytes go into a named file beside the target, which carries
// a delete-pending disposition until it is renamed over the target. A kill
// in the instant after its creation, or between dropping the disposition
// and the rename, leaves it under its short name; nothing removes it later,
// since only a file this process holds open is ever deleted.
bool PublishByCopy(HANDLE source, const std::string& targetPath, int* error) {
  HANDLE copy = INVALID_HANDLE_VALUE;
  std::string copyPath;
  for (int n = 0; n < kExclusiveRetries && copy == INVALID_HANDLE_VALUE; ++n) {
    copyPath = TempCandidate(targetPath, n);
    copy = CreateFileA(copyPath.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                       nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (copy == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      // A delete-pending file still holds its name, and a new file of that
      // name is refused with "access denied": that name is taken, not the
      // folder barred.
      if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS &&
          !(code == ERROR_ACCESS_DENIED && FileExists(copyPath))) {
        *error = ErrnoFromWin32(code);
        return false;
      }
    }
  }
  if (copy == INVALID_HANDLE_VALUE) {
    *error = EEXIST;
    return false;
  }
  // Without the disposition the copy is removed by its name on failure.
  const bool pending = SetDeletePending(copy, true);
  LARGE_INTEGER start = {};
  bool published = SetFilePointerEx(source, start, nullptr, FILE_BEGIN) != 0;
  std::vector<char> chunk(1 << 16);
  for (DWORD got = 1; published && got > 0;) {
    DWORD put = 0;
    published = ReadFile(source, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) &&
                (got == 0 || (WriteFile(copy, chunk.data(), got, &put, nullptr) && put == got));
  }
  published = published && (!pending || SetDeletePending(copy, false)) &&
              RenameOpenFile(copy, targetPath);
  if (!published) {
    *error = ErrnoFromWin32(GetLastError());
    if (pending) SetDeletePending(copy, true);
  }
  CloseHandle(copy);
  if (!published && !pending) DeleteFileA(copyPath.c_str());
  return published;
}

#else

// The kernels and file systems that cannot make an unnamed file say so with
// one of these.
bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

std::string ProcFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

#endif

}  // namespace

bool TargetFile::Create(const std::string& targetPath, int* error, bool* readOnly, bool unnamed) {
  Abandon();
  *readOnly = false;
  if (IsReadOnlyFile(targetPath)) {
    *readOnly = true;
    *error = EACCES;
    return false;
  }
#ifdef _WIN32
  // The system deletes the file when its handle goes, however the process
  // ends; Commit gives it the target's name as a second one first.
  for (int n = 0; n < kExclusiveRetries; ++n) {
    const std::string candidate = TempCandidate(targetPath, n);
    HANDLE handle = CreateFileA(candidate.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ||
          (code == ERROR_ACCESS_DENIED && FileExists(candidate)))
        continue;
      *error = ErrnoFromWin32(code);
      return false;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    FILE* file = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (!file) {
      if (fd < 0)
        CloseHandle(handle);
      else
        _close(fd);
      *error = EMFILE;
      return false;
    }
    file_.Reset(file);
    targetPath_ = targetPath;
    linkable_ = unnamed;
    return true;
  }
  *error = EEXIST;
  return false;
#else
  PrepareExitCleanup();
  int fd = -1;
#ifdef O_TMPFILE
  if (unnamed) {
    const size_t nameStart = NameStart(targetPath);
    const std::string folder = nameStart == 0 ? "." : targetPath.substr(0, nameStart);
    fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // Commit gives the file its name through /proc; without it the file
    // could never be linked.
    if (fd >= 0 && access(ProcFdPath(fd).c_str(), F_OK) != 0) {
      close(fd);
      fd = -1;
      errno = EOPNOTSUPP;
    }
    if (fd < 0 && !NoUnnamedFiles(errno)) {
      *error = errno;
      return false;
    }
  }
#else
  (void)unnamed;
#endif
  for (int n = 0; fd < 0 && n < kExclusiveRetries; ++n) {
    const std::string candidate = TempCandidate(targetPath, n);
    SignalShield shield;
    fd = open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      tempPath_ = candidate;
      removalSlot_ = RemoveOnSignal(candidate);
    } else if (errno != EEXIST) {
      *error = errno;
      return false;
    }
  }
  if (fd < 0) {
    *error = EEXIST;
    return false;
  }
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    *error = errno;
    close(fd);
    Abandon();
    return false;
  }
  file_.Reset(file);
  targetPath_ = targetPath;
  return true;
#endif
}

bool TargetFile::Commit(int* error) {
  FILE* file = file_.Get();
  if (!file) {
    *error = EBADF;
    return false;
  }
  errno = 0;
  if (std::fflush(file) != 0 || std::ferror(file)) {
    *error = errno ? errno : EIO;
    Abandon();
    return false;
  }
#ifdef _WIN32
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  // A file system without hard links refuses the link for any of a dozen
  // reasons, and a busy target refuses the copy's rename as well: the copy
  // is tried whenever the link fails.
  const bool published = (linkable_ && LinkOpenFile(handle, targetPath_)) ||
                         PublishByCopy(handle, targetPath_, error);
  Abandon();
  return published;
#else
  if (tempPath_.empty()) {
    // The unnamed file gets the target's name at once when the target does
    // not exist; otherwise a short name first, renamed over the target.
    const std::string self = ProcFdPath(fileno(file));
    SignalShield shield;
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, targetPath_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      file_.Close();
      return true;
    }
    bool published = false;
    *error = errno;
    for (int n = 0; *error == EEXIST && n < kExclusiveRetries; ++n) {
      const std::string candidate = TempCandidate(targetPath_, n);
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        *error = errno;
        continue;
      }
      published = std::rename(candidate.c_str(), targetPath_.c_str()) == 0;
      *error = errno;
      if (!published) unlink(candidate.c_str());
      break;
    }
    file_.Close();
    return published;
  }
  if (!file_.Close()) {
    *error = errno;
    Abandon();
    return false;
  }
  SignalShield shield;
  const bool renamed = std::rename(tempPath_.c_str(), targetPath_.c_str()) == 0;
  *error = errno;
  if (!renamed) unlink(tempPath_.c_str());
  KeepOnSignal(removalSlot_);
  removalSlot_ = -1;
  tempPath_.clear();
  return renamed;
#endif
}

void TargetFile::Abandon() {
  // An unnamed file, or on Win32 one opened to be deleted on close, goes
  // with its handle.
  file_.Close();
#ifndef _WIN32
  if (!tempPath_.empty()) {
    SignalShield shield;
    unlink(tempPath_.c_str());
    KeepOnSignal(removalSlot_);
  }
#endif
  removalSlot_ = -1;
  tempPath_.clear();
  targetPath_.clear();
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
