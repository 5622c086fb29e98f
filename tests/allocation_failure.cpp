#include "allocation_failure.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

// ThreadSanitizer brings an operator new of its own: that build keeps it
// and runs no test of a failed allocation.
#if defined(__SANITIZE_THREAD__)
#define DROPSHRINK_OWN_OPERATOR_NEW 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DROPSHRINK_OWN_OPERATOR_NEW 0
#endif
#endif
#ifndef DROPSHRINK_OWN_OPERATOR_NEW
#define DROPSHRINK_OWN_OPERATOR_NEW 1
#endif

namespace {

// Allocations left before the one that fails; -1 when none is to fail.
std::atomic<long> anyThreadLeft{-1};
thread_local long thisThreadLeft = -1;
thread_local bool thisThreadArmed = false;

// Counts one allocation down: true when it is the one to fail.
bool FailsNow() {
  if (thisThreadArmed) {
    if (thisThreadLeft < 0) return false;
    return thisThreadLeft-- == 0;
  }
  long left = anyThreadLeft.load();
  while (left >= 0 && !anyThreadLeft.compare_exchange_weak(left, left - 1)) {
  }
  return left == 0;
}

}  // namespace

namespace dropshrink {
namespace test {

bool CanFailAllocations() { return DROPSHRINK_OWN_OPERATOR_NEW != 0; }

long FailAllocation(long count, bool thisThread) {
  const long left = thisThreadArmed ? thisThreadLeft : anyThreadLeft.load();
  thisThreadLeft = -1;
  anyThreadLeft = -1;
  thisThreadArmed = thisThread && count >= 0;
  if (thisThread)
    thisThreadLeft = count;
  else
    anyThreadLeft = count;
  return left;
}

}  // namespace test
}  // namespace dropshrink

#if DROPSHRINK_OWN_OPERATOR_NEW
void* operator new(std::size_t size) {
  if (FailsNow()) throw std::bad_alloc();
  void* block = std::malloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  return block;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
#endif
