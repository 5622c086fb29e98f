#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "convert/image/decoded_image.h"
#include "base/scoped.h"
#include "convert/io/paths.h"
#include "convert/io/source_file.h"
#include "convert/test_support.h"

namespace dropshrink {
namespace {

using test::ScopedTempDir;

TEST(DecodedImageTest, AllocateShapes) {
  struct Row {
    const char* label;
    int32_t width, height;
    uint32_t bits;
    int32_t paletteSize;
    bool ok;
    int32_t stride;
    int32_t keptPalette;
  } rows[] = {
      {"24-bit 3x2", 3, 2, 24, 0, true, 9, 0},
      {"grey 3x2", 3, 2, 8, 0, true, 3, 0},
      {"32-bit ignores palette", 3, 2, 32, 5, true, 12, 0},
      {"8-bit palette", 3, 2, 8, 5, true, 3, 5},
      {"zero width", 0, 10, 24, 0, false, 0, 0},
      {"negative height", 10, -1, 24, 0, false, 0, 0},
      {"12 bits", 10, 10, 12, 0, false, 0, 0},
      {"negative palette", 2, 2, 8, -1, false, 0, 0},
      // Byte sizes past int32 are refused instead of wrapping.
      {"2^31 bytes", 65536, 32768, 8, 0, false, 0, 0},
      {"just past int32", 46341, 46341, 8, 0, false, 0, 0},
      {"product past 32 bits", 0x7FFFFFFF, 0x7FFFFFFF, 32, 0, false, 0, 0},
      {"24-bit wraps to small", 0x55555556, 3, 24, 0, false, 0, 0},
  };
  for (const Row& row : rows) {
    ScopedTempDir temp;
    DecodedImage image;
    ASSERT_EQ(row.ok, image.Allocate(row.width, row.height, row.bits, row.paletteSize))
        << row.label;
    if (row.ok) {
      EXPECT_EQ(row.stride, image.RowStride()) << row.label;
      EXPECT_EQ(row.keptPalette, image.PaletteSize()) << row.label;
      EXPECT_EQ(static_cast<uint32_t>(row.stride * row.height), image.Store().Size()) << row.label;
      for (uint32_t i = 0; i < image.Store().Size(); ++i)
        ASSERT_EQ(0, image.Pixels()[i]) << row.label << " byte " << i;
      EXPECT_EQ(1u, temp.PixelFiles().size()) << row.label;
    } else {
      EXPECT_EQ(0, image.Width()) << row.label;
      EXPECT_EQ(nullptr, image.Pixels()) << row.label;
      EXPECT_EQ(0, image.RowStride()) << row.label;
      EXPECT_TRUE(temp.PixelFiles().empty()) << row.label;
    }
    image.Release();
    EXPECT_TRUE(temp.PixelFiles().empty()) << row.label;
  }
}

TEST(DecodedImageTest, ReallocateAndFailedAllocateLeaveOneOrNoFile) {
  ScopedTempDir temp;
  DecodedImage image;
  ASSERT_TRUE(image.Allocate(4, 4, 24, 0));
  ASSERT_TRUE(image.Allocate(8, 8, 8, 0));
  EXPECT_EQ(1u, temp.PixelFiles().size());
  EXPECT_FALSE(image.Allocate(0, 8, 8, 0));
  EXPECT_TRUE(temp.PixelFiles().empty());
}

TEST(DecodedImageTest, ConvertToPixels) {
  struct Row {
    const char* label;
    uint32_t bits;
    std::vector<uint8_t> pixel;
    uint8_t rgb[3];
    uint8_t grey;
  } rows[] = {
      {"red", 24, {255, 0, 0}, {255, 0, 0}, 76},
      {"green", 24, {0, 255, 0}, {0, 255, 0}, 149},
      {"blue", 24, {0, 0, 255}, {0, 0, 255}, 29},
      {"white", 24, {255, 255, 255}, {255, 255, 255}, 255},
      // Alpha comes first and is dropped without blending.
      {"argb", 32, {0, 10, 20, 30}, {10, 20, 30}, GreyLevel(10, 20, 30)},
      {"grey", 8, {77}, {77, 77, 77}, 77},
  };
  for (const Row& row : rows) {
    ScopedTempDir temp;
    DecodedImage source;
    ASSERT_TRUE(source.Allocate(1, 1, row.bits, 0)) << row.label;
    std::copy(row.pixel.begin(), row.pixel.end(), source.Pixels());
    DecodedImage colour, grey;
    ASSERT_TRUE(source.ConvertTo(colour, 24)) << row.label;
    ASSERT_TRUE(source.ConvertTo(grey, 8)) << row.label;
    EXPECT_EQ(24u, colour.BitsPerPixel()) << row.label;
    EXPECT_EQ(0, memcmp(row.rgb, colour.Pixels(), 3)) << row.label;
    EXPECT_EQ(8u, grey.BitsPerPixel()) << row.label;
    EXPECT_EQ(0, grey.PaletteSize()) << row.label;
    EXPECT_EQ(row.grey, grey.Pixels()[0]) << row.label;
    EXPECT_EQ(3u, temp.PixelFiles().size()) << row.label;
  }
}

TEST(DecodedImageTest, PaletteIndicesConvertThroughThePaletteAndPastItToBlack) {
  ScopedTempDir temp;
  DecodedImage source;
  ASSERT_TRUE(source.Allocate(3, 2, 8, 8));
  source.Palette()[7] = PaletteEntry{0, 0, 255};
  source.Palette()[1] = PaletteEntry{200, 100, 50};
  const uint8_t indices[6] = {7, 7, 1, 8, 255, 7};
  std::copy(indices, indices + 6, source.Pixels());
  DecodedImage colour, grey;
  ASSERT_TRUE(source.ConvertTo(colour, 24));
  ASSERT_TRUE(source.ConvertTo(grey, 8));
  const uint8_t expectRgb[18] = {0, 0, 255, 0, 0, 255, 200, 100, 50, 0, 0, 0, 0, 0, 0, 0, 0, 255};
  EXPECT_EQ(0, memcmp(expectRgb, colour.Pixels(), 18));
  const uint8_t expectGrey[6] = {29, 29, GreyLevel(200, 100, 50), 0, 0, 29};
  EXPECT_EQ(0, memcmp(expectGrey, grey.Pixels(), 6));
}

TEST(DecodedImageTest, ConvertAndCopyRefuseEmptySource) {
  DecodedImage empty, destination;
  EXPECT_FALSE(empty.ConvertTo(destination, 24));
  EXPECT_FALSE(destination.CopyFrom(empty));
  EXPECT_EQ(nullptr, destination.Pixels());
}


}  // namespace
}  // namespace dropshrink
