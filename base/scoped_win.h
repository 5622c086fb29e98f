// Owners of the Win32 handles every layer makes: files, searches, mappings
// and their views, global memory, GDI objects and DCs, COM objects and OLE
// storage media.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <utility>

#include "base/scoped.h"

namespace dropshrink {

// A kernel handle whose "none" is null: a mapping, an event, a thread.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle Empty() { return nullptr; }
  static void Free(Handle handle) { CloseHandle(handle); }
};
using ScopedHandle = Scoped<KernelHandleTraits>;

// A file handle, whose "none" is INVALID_HANDLE_VALUE, as CreateFile gives.
struct FileHandleTraits {
  using Handle = HANDLE;
  static Handle Empty() { return INVALID_HANDLE_VALUE; }
  static void Free(Handle handle) { CloseHandle(handle); }
};
using ScopedFileHandle = Scoped<FileHandleTraits>;

struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle Empty() { return INVALID_HANDLE_VALUE; }
  static void Free(Handle handle) { FindClose(handle); }
};
using ScopedFind = Scoped<FindHandleTraits>;

struct MappedViewTraits {
  using Handle = void*;
  static Handle Empty() { return nullptr; }
  static void Free(Handle view) { UnmapViewOfFile(view); }
};
using ScopedMappedView = Scoped<MappedViewTraits>;

struct HGlobalTraits {
  using Handle = HGLOBAL;
  static Handle Empty() { return nullptr; }
  static void Free(Handle global) { GlobalFree(global); }
};
using ScopedHGlobal = Scoped<HGlobalTraits>;

template <typename T>
struct GdiObjectTraits {
  using Handle = T;
  static Handle Empty() { return nullptr; }
  static void Free(Handle object) { DeleteObject(object); }
};
template <typename T>
using ScopedGdiObject = Scoped<GdiObjectTraits<T>>;
using ScopedBitmap = ScopedGdiObject<HBITMAP>;

struct MemoryDcTraits {
  using Handle = HDC;
  static Handle Empty() { return nullptr; }
  static void Free(Handle dc) { DeleteDC(dc); }
};
using ScopedMemoryDc = Scoped<MemoryDcTraits>;

template <typename T>
struct ComTraits {
  using Handle = T*;
  static Handle Empty() { return nullptr; }
  static void Free(Handle object) { object->Release(); }
};
template <typename T>
using ScopedComPtr = Scoped<ComTraits<T>>;

// A DC from GetWindowDC or GetDC, given back to its window with ReleaseDC.
class ScopedWindowDc {
 public:
  ScopedWindowDc() = default;
  ScopedWindowDc(HWND window, HDC dc) : window_(window), dc_(dc) {}
  ~ScopedWindowDc() { Reset(); }
  ScopedWindowDc(const ScopedWindowDc&) = delete;
  ScopedWindowDc& operator=(const ScopedWindowDc&) = delete;
  ScopedWindowDc(ScopedWindowDc&& other) noexcept
      : window_(other.window_), dc_(std::exchange(other.dc_, nullptr)) {}
  ScopedWindowDc& operator=(ScopedWindowDc&& other) noexcept {
    if (this != &other) {
      Reset();
      window_ = other.window_;
      dc_ = std::exchange(other.dc_, nullptr);
    }
    return *this;
  }
  static ScopedWindowDc OfWindow(HWND window) { return ScopedWindowDc(window, GetWindowDC(window)); }

  HDC Get() const { return dc_; }
  void Reset() {
    if (dc_) ReleaseDC(window_, std::exchange(dc_, nullptr));
  }

 private:
  HWND window_ = nullptr;
  HDC dc_ = nullptr;
};

// Selects an object into a DC and puts the previous one back when it goes,
// which must happen before the object itself is deleted.
class ScopedSelect {
 public:
  ScopedSelect(HDC dc, HGDIOBJ object)
      : dc_(dc), previous_(dc && object ? SelectObject(dc, object) : nullptr) {}
  ~ScopedSelect() {
    if (dc_ && previous_) SelectObject(dc_, previous_);
  }
  ScopedSelect(const ScopedSelect&) = delete;
  ScopedSelect& operator=(const ScopedSelect&) = delete;

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

// A global memory block, locked while the owner lives.
class ScopedGlobalLock {
 public:
  explicit ScopedGlobalLock(HGLOBAL global)
      : global_(global), bytes_(global ? GlobalLock(global) : nullptr) {}
  ~ScopedGlobalLock() {
    if (bytes_) GlobalUnlock(global_);
  }
  ScopedGlobalLock(const ScopedGlobalLock&) = delete;
  ScopedGlobalLock& operator=(const ScopedGlobalLock&) = delete;

  void* Get() const { return bytes_; }
  size_t Size() const { return bytes_ ? GlobalSize(global_) : 0; }

 private:
  HGLOBAL global_;
  void* bytes_;
};

// The storage medium of an IDataObject::GetData, released when it goes.
class ScopedStgMedium {
 public:
  ScopedStgMedium() = default;
  ~ScopedStgMedium() { Reset(); }
  ScopedStgMedium(const ScopedStgMedium&) = delete;
  ScopedStgMedium& operator=(const ScopedStgMedium&) = delete;

  // False, holding nothing, when the data does not give the format.
  bool Fill(IDataObject* data, FORMATETC format) {
    Reset();
    filled_ = SUCCEEDED(data->GetData(&format, &medium_));
    return filled_;
  }
  const STGMEDIUM& Get() const { return medium_; }
  // The medium's global memory, or null when it is kept in another way.
  HGLOBAL Global() const { return filled_ && medium_.tymed == TYMED_HGLOBAL ? medium_.hGlobal : nullptr; }
  void Reset() {
    if (filled_) ReleaseStgMedium(&medium_);
    filled_ = false;
    medium_ = STGMEDIUM();
  }

 private:
  STGMEDIUM medium_ = {};
  bool filled_ = false;
};

}  // namespace dropshrink
