#include "skin/hglobal_stream.h"

#include <cstring>

#include <objbase.h>

namespace dropshrink::skin {

void HGlobalStream::FreeBlock() {
  stream.Reset();
  block.Reset();
}

IStream* HGlobalStream::CreateStream(const void* bytes, size_t size, bool fromBytes) {
  FreeBlock();
  IStream* made = nullptr;
  if (fromBytes) {
    if (size > 0 && !bytes) {
      return nullptr;
    }
    block.Reset(GlobalAlloc(GMEM_FIXED, size));
    if (!block) {
      return nullptr;
    }
    {
      ScopedGlobalLock data(block.Get());
      if (data.Get() && size > 0) {
        std::memcpy(data.Get(), bytes, size);
      }
    }
    if (SUCCEEDED(CreateStreamOnHGlobal(block.Get(), FALSE, &made))) {
      stream.Reset(made);
    }
  } else {
    ScopedHGlobal growing(GlobalAlloc(GMEM_MOVEABLE, 0));
    if (!growing) {
      return nullptr;
    }
    if (SUCCEEDED(CreateStreamOnHGlobal(growing.Get(), TRUE, &made))) {
      // From here on the stream frees the block.
      growing.Release();
      stream.Reset(made);
    }
  }
  return stream.Get();
}

IStream* HGlobalStream::CreateStream(const ByteArray& bytes, bool fromBytes) {
  return CreateStream(bytes.data(), bytes.size(), fromBytes);
}

HGLOBAL HGlobalStream::CurrentBlock() const {
  HGLOBAL current = block.Get();
  if (!current && stream) {
    GetHGlobalFromStream(stream.Get(), &current);
  }
  return current;
}

uint32_t HGlobalStream::GetSize() const {
  HGLOBAL current = CurrentBlock();
  return current ? static_cast<uint32_t>(GlobalSize(current)) : 0;
}

ByteArray HGlobalStream::GetBytes() const {
  HGLOBAL current = CurrentBlock();
  ByteArray bytes(GetSize());
  if (!current || bytes.empty()) {
    return bytes;
  }
  ScopedGlobalLock data(current);
  if (data.Get()) {
    std::memcpy(bytes.data(), data.Get(), bytes.size());
  }
  return bytes;
}

}  // namespace dropshrink::skin
