#include "convert/readers/exif.h"

#include "base/byte_order.h"

#include <cstring>

namespace dropshrink {

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShortType = 3;
constexpr size_t kHeaderSize = 8;
constexpr size_t kEntrySize = 12;
constexpr char kExifPrefix[] = "Exif\0";  // with its terminator: six bytes
constexpr size_t kExifPrefixSize = sizeof kExifPrefix;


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
  const ByteReader tiff(data, size, bigEndian);
  if (tiff.U16(2) != 42) return 1;
  const size_t directory = tiff.U32(4);
  if (!tiff.Holds(directory, 2)) return 1;
  const size_t entries = tiff.U16(directory);
  // Entries past the end of the block are not looked for: a directory cut
  // short still gives the tags it holds.
  for (size_t i = 0; i < entries; ++i) {
    const size_t entry = directory + 2 + i * kEntrySize;
    if (!tiff.Holds(entry, kEntrySize)) break;
    if (tiff.U16(entry) != kOrientationTag) continue;
    // One SHORT sits in the first two bytes of the value field.
    if (tiff.U16(entry + 2) != kShortType || tiff.U32(entry + 4) != 1) return 1;
    const int orientation = tiff.U16(entry + 8);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
  }
  return 1;
}

}  // namespace dropshrink
