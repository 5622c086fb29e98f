#include "convert/io/target_file.h"

#include <io.h>
#include <windows.h>
#include <winternl.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include "base/scoped_win.h"
#include "convert/io/paths.h"
#include "convert/io/win32_files.h"

namespace dropshrink {

namespace {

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
  ScopedFileHandle copy;
  std::string copyPath;
  for (int n = 0; n < kTargetTempAttempts && !copy; ++n) {
    copyPath = TemporaryTargetName(targetPath, n);
    copy.Reset(CreateFileA(copyPath.c_str(), GENERIC_WRITE | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!copy) {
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
  if (!copy) {
    *error = EEXIST;
    return false;
  }
  // Without the disposition the copy is removed by its name on failure.
  const bool pending = SetDeletePending(copy.Get(), true);
  LARGE_INTEGER start = {};
  bool published = SetFilePointerEx(source, start, nullptr, FILE_BEGIN) != 0;
  std::vector<char> chunk(1 << 16);
  for (DWORD got = 1; published && got > 0;) {
    DWORD put = 0;
    published = ReadFile(source, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) &&
                (got == 0 || (WriteFile(copy.Get(), chunk.data(), got, &put, nullptr) && put == got));
  }
  published = published && (!pending || SetDeletePending(copy.Get(), false)) &&
              RenameOpenFile(copy.Get(), targetPath);
  if (!published) {
    *error = ErrnoFromWin32(GetLastError());
    if (pending) SetDeletePending(copy.Get(), true);
  }
  copy.Reset();
  if (!published && !pending) DeleteFileA(copyPath.c_str());
  return published;
}

}  // namespace

bool TargetFile::IsReadOnly(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         (attributes & FILE_ATTRIBUTE_READONLY);
}

bool TargetFile::OpenNew(const std::string& targetPath, bool unnamed, int* error) {
  // The system deletes the file when its handle goes, however the process
  // ends; Commit gives it the target's name as a second one first.
  for (int n = 0; n < kTargetTempAttempts; ++n) {
    const std::string candidate = TemporaryTargetName(targetPath, n);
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
    FILE* file = StreamOverHandle(handle, false);
    if (!file) {
      *error = EMFILE;
      return false;
    }
    file_.Reset(file);
    linkable_ = unnamed;
    return true;
  }
  *error = EEXIST;
  return false;
}

bool TargetFile::Publish(FILE* file, int* error) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  // A file system without hard links refuses the link for any of a dozen
  // reasons, and a busy target refuses the copy's rename as well: the copy
  // is tried whenever the link fails.
  const bool published = (linkable_ && LinkOpenFile(handle, targetPath_)) ||
                         PublishByCopy(handle, targetPath_, error);
  Abandon();
  return published;
}

// Nothing has a name to remove: the new file goes with its handle.
void TargetFile::RemoveNamed() {}

}  // namespace dropshrink
