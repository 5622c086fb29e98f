// File-backed pixel memory: a hidden temporary file mapped into memory,
// deleted again on Release, and by the system if the process ends first.
// A decoded picture keeps its pixels in one; the PCX, TIFF and Photo CD
// readers take one as scratch memory for compressed data and rasters.
#pragma once

#include <cstdint>
#include <string>

#include "convert/convert_detail.h"

namespace dropshrink {

class PixelStore {
 public:
  PixelStore() = default;
  ~PixelStore() { Release(); }
  PixelStore(const PixelStore&) = delete;
  PixelStore& operator=(const PixelStore&) = delete;

  // Creates the temporary file, `size` zero bytes, and maps it. The store
  // must be empty. On failure Failure() says why.
  bool Create(uint32_t size, const char* prefix = kDefaultPrefix);
  // Unmaps, closes and deletes the file. Harmless on an empty store.
  void Release();
  void Flush();

  uint8_t* Data() const { return data_; }
  uint32_t Size() const { return size_; }
  // The name the file was created with. On Win32 the file keeps it while it
  // is held; on POSIX it is unlinked at once and lives on unnamed.
  const std::string& Path() const { return path_; }
  // Why the last Create failed: kTempFolder (the folder, errno) or kTooLarge
  // (no address space for the view, error ENOMEM); kNone after a success.
  const ConvertDetail& Failure() const { return failure_; }

  static constexpr const char* kDefaultPrefix = "KVTCLASS";

 private:
#ifdef _WIN32
  void* file_ = nullptr;     // HANDLE of the open file
  void* mapping_ = nullptr;  // HANDLE of its mapping
#else
  int file_ = -1;
#endif
  uint8_t* data_ = nullptr;
  std::string path_;
  uint32_t size_ = 0;
  ConvertDetail failure_;
};

}  // namespace dropshrink
