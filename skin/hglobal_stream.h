// A memory stream over a global memory block: how images are loaded from the
// bytes built into the program.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/scoped_win.h"
#include "skin/gdiplus_flat.h"
#include "skin/image_loading.h"
#include "skin/shared_on_copy.h"

namespace dropshrink::skin {

// A global memory block with an IStream on it. The object that made the
// block owns it; a copy shares block and stream without owning either.
class HGlobalStream {
 public:
  // Lets go of the block and the stream; the owner frees them.
  void FreeBlock();
  // With fromBytes, a stream over a copy of the bytes; without, an empty
  // stream that grows as it is written. 0 when either could not be made.
  IStream* CreateStream(const void* bytes, size_t size, bool fromBytes);
  IStream* CreateStream(const ByteArray& bytes, bool fromBytes);
  IStream* GetStream() const { return stream.Get(); }
  uint32_t GetSize() const;
  ByteArray GetBytes() const;

 private:
  HGLOBAL CurrentBlock() const;

  // The block under a stream made from bytes. A growing stream reallocates
  // and frees its own block, which is then not kept here.
  SharedOnCopy<HGlobalTraits> block;
  // After the block, so that it goes first: a stream must never outlive the
  // memory it reads.
  SharedOnCopy<ComTraits<IStream>> stream;
};

}  // namespace dropshrink::skin
