// Linked into every test program: an operator new that fails once when a
// test asks it to, so a test can show that a failed allocation anywhere in
// our own code fails only what it was for.
#pragma once

namespace dropshrink {
namespace test {

// False where the build keeps its sanitizer's operator new.
bool CanFailAllocations();

// From now on the `count`-th allocation through operator new (0: the next
// one) throws std::bad_alloc, once: on any thread, or only on this one when
// `thisThread`. -1 fails none. Returns how many were left before the
// failure that was asked for last: -1 when it came, or none was asked for.
long FailAllocation(long count, bool thisThread = false);

}  // namespace test
}  // namespace dropshrink
