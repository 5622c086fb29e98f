// Move-only owners of one handle each, freed when the owner goes, so that
// every way out of a function frees what it made. A copy is never made: a
// handle has one owner.
#pragma once

#include <cstdio>
#include <utility>

namespace dropshrink {

// Owns one handle of the kind `Traits` describes:
//   using Handle = ...;            the handle's type
//   static Handle Empty();         the value that holds nothing
//   static void Free(Handle);      frees a handle that is not Empty()
template <typename Traits>
class Scoped {
 public:
  using Handle = typename Traits::Handle;

  Scoped() = default;
  explicit Scoped(Handle handle) : handle_(handle) {}
  ~Scoped() { Reset(); }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;
  Scoped(Scoped&& other) noexcept : handle_(other.Release()) {}
  Scoped& operator=(Scoped&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }

  Handle Get() const { return handle_; }
  explicit operator bool() const { return handle_ != Traits::Empty(); }
  // For the out-parameter of a call that makes one; frees what was held.
  Handle* Out() {
    Reset();
    return &handle_;
  }
  // Gives the handle up without freeing it.
  Handle Release() { return std::exchange(handle_, Traits::Empty()); }
  void Reset(Handle handle = Traits::Empty()) {
    if (handle_ != Traits::Empty()) Traits::Free(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_ = Traits::Empty();
};

// A C-runtime stream. Its Close reports fclose's own result, so a writer can
// tell that buffered data never reached the disk.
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
  FILE* Detach() { return std::exchange(file_, nullptr); }
  void Reset(FILE* file = nullptr) {
    Close();
    file_ = file;
  }
  // True when nothing was open, or fclose succeeded.
  bool Close() {
    if (!file_) return true;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return closed;
  }

 private:
  FILE* file_ = nullptr;
};

}  // namespace dropshrink
