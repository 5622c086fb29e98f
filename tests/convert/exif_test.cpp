#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/image/decoded_image.h"
#include "convert/readers/exif.h"
#include "convert/encode/orientation.h"
#include "convert/test_support.h"

namespace dropshrink {
namespace {

using test::Bytes;
using test::ExifWithOrientation;

TEST(ExifOrientationTest, ReadsOnlyWhatTheBlockHolds) {
  const Bytes little = ExifWithOrientation(6, false, false);
  const Bytes big = ExifWithOrientation(8, true, false);
  // The one entry starts at 10: tag, type, count, value.
  auto patched = [](Bytes b, size_t at, std::vector<uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) b[at + i] = bytes[i];
    return b;
  };
  Bytes two = little;  // two entries, Orientation second
  two[8] = 2;
  two.insert(two.begin() + 10, {0x0F, 0x01, 2, 0, 4, 0, 0, 0, 'C', 'a', 'm', 0});
  struct Row {
    const char* label;
    Bytes block;
    int orientation;
  } rows[] = {
      {"little-endian", little, 6},
      {"big-endian", big, 8},
      {"after an APP1's Exif signature", ExifWithOrientation(3, true, true), 3},
      {"second of two entries", two, 6},
      {"value 0", ExifWithOrientation(0, false, false), 1},
      {"value 9", ExifWithOrientation(9, true, false), 1},
      {"LONG instead of SHORT", patched(little, 12, {4}), 1},
      {"two values", patched(little, 14, {2}), 1},
      {"directory past the end", patched(little, 4, {0xF0, 0xFF, 0xFF, 0xFF}), 1},
      {"directory at the last byte", patched(little, 4, {25}), 1},
      {"more entries than bytes", patched(little, 8, {0xFF, 0xFF}), 6},
      {"entry cut short", Bytes(little.begin(), little.begin() + 21), 1},
      {"header alone", Bytes(little.begin(), little.begin() + 8), 1},
      {"seven bytes", Bytes(little.begin(), little.begin() + 7), 1},
      {"mixed byte order mark", patched(little, 0, {'I', 'M'}), 1},
      {"not 42", patched(little, 2, {43}), 1},
      {"Exif signature alone", {'E', 'x', 'i', 'f', 0, 0}, 1},
      {"empty", {}, 1},
  };
  for (const Row& row : rows)
    EXPECT_EQ(row.orientation, ExifOrientation(row.block.data(), row.block.size())) << row.label;
  EXPECT_EQ(1, ExifOrientation(nullptr, 100));
}

}  // namespace
}  // namespace dropshrink
