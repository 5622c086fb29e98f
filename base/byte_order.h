// Numbers stored in a fixed byte order in the files the engine reads: least
// significant byte first in BMP, PCX, RIFF (WebP), little-endian EXIF and
// 16-bit HEIF planes, most significant first in big-endian EXIF, ISO boxes
// (HEIF) and ICC profiles.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dropshrink {

// The caller has checked that the bytes are there.
inline uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint16_t LoadBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t LoadBe32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
// A big-endian field of `bytes` bytes, 0 to 8.
inline uint64_t LoadBe(const uint8_t* p, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

// A four-character code ("grid", "mAB ") as a big-endian number.
constexpr uint32_t FourCc(const char (&name)[5]) {
  return uint32_t{static_cast<uint8_t>(name[0])} << 24 |
         uint32_t{static_cast<uint8_t>(name[1])} << 16 |
         uint32_t{static_cast<uint8_t>(name[2])} << 8 | uint32_t{static_cast<uint8_t>(name[3])};
}

// A block of bytes read in one byte order; a read is made only where
// Holds says the bytes are inside the block.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size, bool bigEndian)
      : data_(data), size_(size), bigEndian_(bigEndian) {}

  size_t Size() const { return size_; }
  // False when [offset, offset + length) is not inside the block.
  bool Holds(uint64_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  uint8_t U8(size_t offset) const { return data_[offset]; }
  uint16_t U16(size_t offset) const {
    return bigEndian_ ? LoadBe16(data_ + offset) : LoadLe16(data_ + offset);
  }
  uint32_t U32(size_t offset) const {
    return bigEndian_ ? LoadBe32(data_ + offset) : LoadLe32(data_ + offset);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  bool bigEndian_;
};

}  // namespace dropshrink
