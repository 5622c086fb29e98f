#include "convert/readers/exif.h"

#include <cstring>

namespace dropshrink {

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShortType = 3;
constexpr size_t kHeaderSize = 8;
constexpr size_t kEntrySize = 12;
constexpr char kExifPrefix[] = "Exif\0";  // with its terminator: six bytes
constexpr size_t kExifPrefixSize = sizeof kExifPrefix;

class TiffBytes {
 public:
  TiffBytes(const uint8_t* data, size_t size, bool bigEndian)
      : data_(data), size_(size), bigEndian_(bigEndian) {}

  // False when [offset, offset + length) is not inside the block.
  bool Holds(size_t offset, size_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  uint16_t Short(size_t offset) const {
    const uint8_t* p = data_ + offset;
    return bigEndian_ ? static_cast<uint16_t>(p[0] << 8 | p[1])
                      : static_cast<uint16_t>(p[1] << 8 | p[0]);
  }
  uint32_t Long(size_t offset) const {
    return bigEndian_ ? uint32_t{Short(offset)} << 16 | Short(offset + 2)
                      : uint32_t{Short(offset + 2)} << 16 | Short(offset);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  bool bigEndian_;
};

}  // namespace

int ExifOrientation(const uint8_t* data, size_t size) {
  if (!data) return 1;
  if (size >= kExifPrefixSize && std::memcmp(data, kExifPrefix, kExifPrefixSize) == 0) {
    data += kExifPrefixSize;
    size -= kExifPrefixSize;
  }
  if (size < kHeaderSize) return 1;
  bool bigEndian;
  if (data[0] == 'I' && data[1] == 'I')
    bigEndian = false;
  else if (data[0] == 'M' && data[1] == 'M')
    bigEndian = true;
  else
    return 1;
  const TiffBytes tiff(data, size, bigEndian);
  if (tiff.Short(2) != 42) return 1;
  const size_t directory = tiff.Long(4);
  if (!tiff.Holds(directory, 2)) return 1;
  const size_t entries = tiff.Short(directory);
  // Entries past the end of the block are not looked for: a directory cut
  // short still gives the tags it holds.
  for (size_t i = 0; i < entries; ++i) {
    const size_t entry = directory + 2 + i * kEntrySize;
    if (!tiff.Holds(entry, kEntrySize)) break;
    if (tiff.Short(entry) != kOrientationTag) continue;
    // One SHORT sits in the first two bytes of the value field.
    if (tiff.Short(entry + 2) != kShortType || tiff.Long(entry + 4) != 1) return 1;
    const int orientation = tiff.Short(entry + 8);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
  }
  return 1;
}

}  // namespace dropshrink
