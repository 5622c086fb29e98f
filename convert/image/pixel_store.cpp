#include "convert/image/pixel_store.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>

#include "convert/io/win32_files.h"
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "convert/io/paths.h"
#include "convert/io/signal_cleanup.h"

namespace dropshrink {

namespace {

// Names found free by the existence test can still be taken before the
// exclusive create, most often by another conversion of the same batch;
// after this many collisions the store gives up.
constexpr int kCreateAttempts = 1000;

}  // namespace

bool PixelStore::Create(uint32_t size, const char* prefix) {
  Release();
  failure_ = ConvertDetail();
  if (size == 0) return false;
  auto tempFolderFailure = [this](int error) {
    failure_.reason = ConvertReason::kTempFolder;
    failure_.error = error;
    failure_.what = SystemTempFolder();
  };
  uint32_t next = 0;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string path = MakeTempFileName(std::string(), prefix, &next);
    if (path.empty()) {
      tempFolderFailure(IsDirectory(SystemTempFolder()) ? EEXIST : ENOENT);
      return false;
    }
#ifdef _WIN32
    // CREATE_NEW: a name somebody else took since the test is never shared.
    // The system deletes the file when its last handle goes, however the
    // process ends; until then it keeps its name, so the next store still
    // takes the next free number.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      // A store being deleted still holds its name and refuses access.
      if (code == ERROR_FILE_EXISTS || (code == ERROR_ACCESS_DENIED && FileExists(path))) {
        ++next;
        continue;
      }
      tempFolderFailure(ErrnoFromWin32(code));
      return false;
    }
    file_ = file;
    path_ = path;
    // The mapping extends the file to `size` zero bytes.
    mapping_ = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, size, nullptr);
    if (!mapping_) {
      tempFolderFailure(ErrnoFromWin32(GetLastError()));
    } else {
      data_ = static_cast<uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, 0));
      // A 32-bit process runs out of address space long before disk.
      if (!data_) {
        failure_.reason = ConvertReason::kTooLarge;
        failure_.error = ENOMEM;
      }
    }
#else
    int fd = -1;
    {
      // The name serves only to choose one nobody holds; the file lives on
      // unnamed, so no signal, not even SIGKILL, can leave it behind.
      SignalShield shield;
      fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) unlink(path.c_str());
    }
    if (fd < 0) {
      if (errno == EEXIST) {
        ++next;
        continue;
      }
      tempFolderFailure(errno);
      return false;
    }
    file_ = fd;
    path_ = path;
    // Reserve the blocks now: a sparse file would run out of room while the
    // mapping is written, and the process would die of SIGBUS instead of
    // the allocation failing here.
    const int reserved = posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (reserved != 0) {
      tempFolderFailure(reserved);
    } else {
      void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (view != MAP_FAILED)
        data_ = static_cast<uint8_t*>(view);
      else if (errno == ENOMEM) {
        failure_.reason = ConvertReason::kTooLarge;
        failure_.error = ENOMEM;
      } else
        tempFolderFailure(errno);
    }
#endif
    if (!data_) {
      Release();
      return false;
    }
    size_ = size;
    return true;
  }
  tempFolderFailure(EEXIST);
  return false;
}

void PixelStore::Release() {
#ifdef _WIN32
  if (data_) UnmapViewOfFile(data_);
  if (mapping_) CloseHandle(mapping_);
  // The last handle: the system deletes the file.
  if (file_) CloseHandle(file_);
  mapping_ = nullptr;
  file_ = nullptr;
#else
  if (data_) munmap(data_, size_);
  if (file_ >= 0) close(file_);
  file_ = -1;
#endif
  data_ = nullptr;
  path_.clear();
  size_ = 0;
}

void PixelStore::Flush() {
  if (!data_) return;
#ifdef _WIN32
  FlushViewOfFile(data_, 0);
#else
  msync(data_, size_, MS_ASYNC);
#endif
}

}  // namespace dropshrink
