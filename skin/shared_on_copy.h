// The handle inside the toolkit's small classes whose copy, by the product's
// design, shares what the original made: the text objects and HGlobalStream.
// The object that made a handle frees it; a copy refers to the same object
// and frees nothing, so the original must outlive its copies. Scoped, which
// cannot be copied, is for everything else.
#pragma once

#include <utility>

namespace dropshrink::skin {

// Traits as for Scoped: Handle, Empty() and Free(Handle).
template <typename Traits>
class SharedOnCopy {
 public:
  using Handle = typename Traits::Handle;

  SharedOnCopy() = default;
  ~SharedOnCopy() { Reset(); }
  // A copy shares the handle and does not own it.
  SharedOnCopy(const SharedOnCopy& other) : handle(other.handle), owner(false) {}
  SharedOnCopy& operator=(const SharedOnCopy&) = delete;
  // A move hands the handle over with its ownership.
  SharedOnCopy(SharedOnCopy&& other) noexcept
      : handle(std::exchange(other.handle, Traits::Empty())),
        owner(std::exchange(other.owner, true)) {}
  SharedOnCopy& operator=(SharedOnCopy&&) = delete;

  Handle Get() const { return handle; }
  explicit operator bool() const { return handle != Traits::Empty(); }
  // Frees the handle held when this object owns it, then owns `replacement`.
  void Reset(Handle replacement = Traits::Empty()) {
    if (handle != Traits::Empty() && owner) {
      Traits::Free(handle);
    }
    handle = replacement;
    owner = true;
  }

 private:
  Handle handle = Traits::Empty();
  bool owner = true;
};

}  // namespace dropshrink::skin
