#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/image/decoded_image.h"
#include "convert/readers/bmp_reader.h"
#include "convert/test_support.h"

namespace dropshrink {
namespace {

using test::Bytes;
using test::ReadFileBytes;

void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr uint32_t kSrgb = 0x73524742;      // 'sRGB'
constexpr uint32_t kWindows = 0x57696E20;   // 'Win '
constexpr uint32_t kEmbedded = 0x4D424544;  // 'MBED'
constexpr uint32_t kLinked = 0x4C494E4B;    // 'LINK'

// Everything a bitmap file holds, for files made by code.
struct BmpParts {
  uint32_t headerSize = 40;
  int32_t width = 1;
  int32_t height = 1;  // negative: the top row is stored first
  uint32_t bitCount = 24;
  uint32_t compression = 0;
  uint32_t coloursUsed = 0;
  // In the header from 52 bytes on, after a 40-byte one.
  std::vector<uint32_t> masks;
  Bytes palette;  // as stored
  Bytes pixels;   // as stored
  // A V5 header's colour space; a profile follows the pixels.
  uint32_t colourSpace = 0;
  Bytes profile;
};

Bytes MakeBmp(const BmpParts& p) {
  Bytes b(14 + p.headerSize, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 14, p.headerSize);
  if (p.headerSize == 12) {
    Put16(b, 18, static_cast<uint32_t>(p.width));
    Put16(b, 20, static_cast<uint32_t>(p.height));
    Put16(b, 22, 1);
    Put16(b, 24, p.bitCount);
  } else {
    Put32(b, 18, static_cast<uint32_t>(p.width));
    Put32(b, 22, static_cast<uint32_t>(p.height));
    Put16(b, 26, 1);
    Put16(b, 28, p.bitCount);
    if (p.headerSize >= 20) Put32(b, 30, p.compression);
    if (p.headerSize >= 36) Put32(b, 46, p.coloursUsed);
    for (size_t i = 0; i < p.masks.size() && p.headerSize >= 40 + 4 * (i + 1); ++i)
      if (p.headerSize > 40) Put32(b, 54 + 4 * i, p.masks[i]);
    if (p.headerSize >= 124) Put32(b, 14 + 56, p.colourSpace);
  }
  if (p.headerSize == 40)
    for (uint32_t mask : p.masks) {
      b.resize(b.size() + 4);
      Put32(b, b.size() - 4, mask);
    }
  b.insert(b.end(), p.palette.begin(), p.palette.end());
  Put32(b, 10, static_cast<uint32_t>(b.size()));
  b.insert(b.end(), p.pixels.begin(), p.pixels.end());
  if (!p.profile.empty()) {
    Put32(b, 14 + 112, static_cast<uint32_t>(b.size() - 14));
    Put32(b, 14 + 116, static_cast<uint32_t>(p.profile.size()));
    b.insert(b.end(), p.profile.begin(), p.profile.end());
  }
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  return b;
}

size_t RowBytes(int width, int bits) { return (static_cast<size_t>(width) * bits + 31) / 32 * 4; }

// Red, green, blue of pixel (x, y) of the 24-bit test picture, y = 0 at the
// top.
uint8_t Sample(int x, int y, int c) { return static_cast<uint8_t>(40 * x + 70 * y + 100 * c + 1); }

// The pixel rows of a 24-bit bitmap: blue, green, red, padded to 4 bytes.
Bytes PixelRows(int width, int height, bool bottomUp) {
  const size_t rowSize = RowBytes(width, 24);
  Bytes rows(rowSize * height, 0xEE);  // fill bytes that must be skipped
  for (int i = 0; i < height; ++i) {
    const int y = bottomUp ? height - 1 - i : i;
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) rows[i * rowSize + 3 * x + c] = Sample(x, y, 2 - c);
  }
  return rows;
}

// The test picture as decoded: red, green, blue, top row first.
Bytes TestPicture(int width, int height) {
  Bytes rgb;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) rgb.push_back(Sample(x, y, c));
  return rgb;
}

// A 24-bit Windows bitmap of the test picture with a header of `headerSize`
// bytes. A negative height stores the top row first.
Bytes WindowsBmp(int width, int height, uint32_t headerSize = 40) {
  BmpParts p;
  p.headerSize = headerSize;
  p.width = width;
  p.height = height;
  p.pixels = PixelRows(width, height < 0 ? -height : height, height > 0);
  return MakeBmp(p);
}

// The OS/2 kind: a 12-byte header of 16-bit fields, rows always bottom-up.
Bytes Os2Bmp(int width, int height) {
  BmpParts p;
  p.headerSize = 12;
  p.width = width;
  p.height = height;
  p.pixels = PixelRows(width, height, true);
  return MakeBmp(p);
}

// Stored rows of `bits`-bit values (indices, or 16- and 32-bit words),
// padded to 4 bytes; `values` holds the picture top row first.
Bytes PackRows(const std::vector<uint32_t>& values, int width, int height, int bits,
               bool bottomUp) {
  const size_t rowSize = RowBytes(width, bits);
  Bytes rows(rowSize * height, 0);
  for (int i = 0; i < height; ++i) {
    const int y = bottomUp ? height - 1 - i : i;
    uint8_t* row = &rows[i * rowSize];
    for (int x = 0; x < width; ++x) {
      const uint32_t v = values[static_cast<size_t>(y) * width + x];
      if (bits < 8) {
        const int bit = x * bits;
        row[bit / 8] |= static_cast<uint8_t>(v << (8 - bits - bit % 8));
      } else {
        for (int k = 0; k < bits / 8; ++k) row[x * bits / 8 + k] = static_cast<uint8_t>(v >> 8 * k);
      }
    }
  }
  return rows;
}

// Palette entry i of the test palettes.
PaletteEntry Colour(uint32_t i) {
  return PaletteEntry{static_cast<uint8_t>(3 * i + 1), static_cast<uint8_t>(5 * i + 2),
                      static_cast<uint8_t>(7 * i + 3)};
}

Bytes PaletteBytes(uint32_t entries, uint32_t entryBytes) {
  Bytes b;
  for (uint32_t i = 0; i < entries; ++i) {
    const PaletteEntry c = Colour(i);
    b.insert(b.end(), {c.blue, c.green, c.red});
    if (entryBytes == 4) b.push_back(0x55);  // the reserved byte is not a colour
  }
  return b;
}

// What BmpReader made of a file.
struct Decoded {
  int open = -1;
  int read = -1;
  uint32_t bits = 0;
  int32_t paletteSize = 0;
  int width = 0;
  int height = 0;
  Bytes pixels;  // as decoded
  Bytes rgb;     // converted to 24 bits, as the writer sees it
  std::vector<uint8_t> profile;
  ConvertDetail detail;
};

Decoded DecodeBmp(const std::string& path) {
  Decoded d;
  DecodedImage image;
  BmpReader reader;
  d.open = reader.Open(path, image);
  d.read = reader.Read();
  d.detail = reader.Detail();
  if (d.read != 1) return d;
  d.bits = image.BitsPerPixel();
  d.paletteSize = image.PaletteSize();
  d.width = image.Width();
  d.height = image.Height();
  d.pixels = test::PixelBytes(image);
  d.profile = image.IccProfile();
  DecodedImage rgb;
  if (image.ConvertTo(rgb, 24)) d.rgb = test::PixelBytes(rgb);
  return d;
}

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

using BmpReaderTest = test::EngineTest;

TEST_F(BmpReaderTest, AcceptedVariantsGiveTheSameTopFirstPicture) {
  struct Case {
    const char* label;
    Bytes bytes;
    int width;
    int height;
  };
  Bytes ba = WindowsBmp(3, 2);
  ba[1] = 'A';
  Bytes bitFields = WindowsBmp(2, 2);
  Put32(bitFields, 30, 3);  // masks ignored at 24 bits
  const Case cases[] = {
      {"bottom-up", WindowsBmp(3, 2), 3, 2},
      {"top-down", WindowsBmp(3, -2), 3, 2},
      {"one pixel wide, one fill byte a row", WindowsBmp(1, 3), 1, 3},
      {"one pixel wide, top-down", WindowsBmp(1, -3), 1, 3},
      {"width needing no fill", WindowsBmp(4, 2), 4, 2},
      {"52-byte header", WindowsBmp(3, 2, 52), 3, 2},
      {"56-byte header", WindowsBmp(3, -2, 56), 3, 2},
      {"108-byte header", WindowsBmp(2, 3, 108), 2, 3},
      {"124-byte header", WindowsBmp(5, -1, 124), 5, 1},
      {"OS/2 header", Os2Bmp(3, 2), 3, 2},
      {"OS/2 2.x header of 64 bytes", WindowsBmp(3, 2, 64), 3, 2},
      {"OS/2 2.x header of 16 bytes", WindowsBmp(3, 2, 16), 3, 2},
      {"BA signature", ba, 3, 2},
      {"bit fields at 24 bits", bitFields, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DecodedImage image;
    BmpReader reader;
    ASSERT_EQ(reader.Open(Write(c.bytes), image), 1);
    ASSERT_EQ(reader.Read(), 1);
    ASSERT_EQ(image.Width(), c.width);
    ASSERT_EQ(image.Height(), c.height);
    ASSERT_EQ(image.BitsPerPixel(), 24u);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_EQ(image.Row(y)[3 * x + ch], Sample(x, y, ch))
              << "x " << x << " y " << y << " channel " << ch;
  }
}

// Palette pictures decode to their indices with a palette of every index the
// depth can hold: the entries the file gives, then black.
TEST_F(BmpReaderTest, PalettePicturesGiveBlackPastTheirPalette) {
  struct Row {
    const char* label;
    uint32_t headerSize;
    uint32_t bits;
    int width;
    int height;
    uint32_t storedEntries;
    uint32_t coloursUsed;
    uint32_t colouredEntries;  // how many entries have their colour
  } rows[] = {
      {"1 bit, fill bytes", 40, 1, 10, 3, 2, 0, 2},
      {"1 bit, OS/2 entries of 3 bytes", 12, 1, 10, 3, 2, 0, 2},
      {"1 bit, top-down", 40, 1, 9, -2, 2, 0, 2},
      {"4 bits, odd width", 40, 4, 5, 3, 16, 0, 16},
      {"4 bits, top-down", 124, 4, 5, -3, 16, 0, 16},
      {"4 bits, 3 colours used", 40, 4, 5, 3, 3, 3, 3},
      {"4 bits, OS/2 2.x header of 16 bytes", 16, 4, 7, 2, 16, 0, 16},
      {"8 bits", 40, 8, 7, 4, 256, 0, 256},
      {"8 bits, OS/2", 12, 8, 7, 4, 256, 0, 256},
      {"8 bits, OS/2 2.x header of 64 bytes", 64, 8, 7, 4, 256, 0, 256},
      {"8 bits, V3 header", 56, 8, 3, -4, 256, 0, 256},
      {"8 bits, palette cut short by the pixel data", 40, 8, 7, 4, 4, 0, 4},
      {"8 bits, more colours used than indices", 108, 8, 7, 4, 256, 300, 256},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const int height = row.height < 0 ? -row.height : row.height;
    const uint32_t indices = 1u << row.bits;
    std::vector<uint32_t> picture;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < row.width; ++x) picture.push_back((7u * x + 3u * y + 1) % indices);
    BmpParts p;
    p.headerSize = row.headerSize;
    p.width = row.width;
    p.height = row.height;
    p.bitCount = row.bits;
    p.coloursUsed = row.coloursUsed;
    p.palette = PaletteBytes(row.storedEntries, row.headerSize == 12 ? 3 : 4);
    p.pixels = PackRows(picture, row.width, height, row.bits, row.height > 0);
    const Decoded d = DecodeBmp(Write(MakeBmp(p)));
    ASSERT_EQ(d.read, 1);
    EXPECT_EQ(d.bits, 8u);
    EXPECT_EQ(d.paletteSize, static_cast<int32_t>(indices));
    ASSERT_EQ(d.pixels.size(), picture.size());
    for (size_t i = 0; i < picture.size(); ++i) {
      ASSERT_EQ(d.pixels[i], picture[i]) << "pixel " << i;
      const PaletteEntry want =
          picture[i] < row.colouredEntries ? Colour(picture[i]) : PaletteEntry{0, 0, 0};
      ASSERT_EQ(d.rgb[3 * i], want.red) << "pixel " << i;
      ASSERT_EQ(d.rgb[3 * i + 1], want.green) << "pixel " << i;
      ASSERT_EQ(d.rgb[3 * i + 2], want.blue) << "pixel " << i;
    }
  }
}

// RLE codes of a 6 x 3 picture, and the indices they give, top row first.
// Nothing a code says may write outside the picture: a run or an absolute
// run past the end of its row is cut there, not wrapped onto the next row;
// a delta past the right edge drops the rest of the row, one past the last
// row ends the picture. Pixels no code reaches keep index 0.
TEST_F(BmpReaderTest, RleCodes) {
  enum Kind { kRle8, kRle8TopDown, kRle4 };
  struct Row {
    const char* label;
    Kind kind;
    Bytes codes;
    std::vector<uint8_t> want;  // empty: the read fails
  } rows[] = {
      {"runs and ends of line",
       kRle8,
       {3, 1, 3, 2, 0, 0, 6, 3, 0, 0, 2, 4, 4, 5, 0, 1},
       {4, 4, 5, 5, 5, 5, 3, 3, 3, 3, 3, 3, 1, 1, 1, 2, 2, 2}},
      {"top-down",
       kRle8TopDown,
       {3, 1, 3, 2, 0, 0, 6, 3, 0, 0, 2, 4, 4, 5, 0, 1},
       {1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 3, 3, 4, 4, 5, 5, 5, 5}},
      {"absolute runs, odd ones padded",
       kRle8,
       {0, 3, 7, 8, 9, 0, 3, 1, 0, 0, 0, 6, 1, 2, 3, 4, 5, 6, 0, 0, 6, 9, 0, 1},
       {9, 9, 9, 9, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 1, 1}},
      {"a delta leaves index 0 behind",
       kRle8,
       {2, 5, 0, 2, 2, 1, 2, 6, 0, 0, 0, 1},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 6, 5, 5, 0, 0, 0, 0}},
      {"runs past the end of the row are cut",
       kRle8,
       {8, 1, 0, 0, 0, 7, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 2, 3, 0, 1},
       {3, 3, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 1, 1, 1, 1, 1, 1}},
      {"a delta past the right edge drops the rest of the row",
       kRle8,
       {1, 1, 0, 2, 200, 0, 2, 9, 0, 0, 6, 2, 0, 0, 6, 3, 0, 1},
       {3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 1, 0, 0, 0, 0, 0}},
      {"a delta past the last row ends the picture",
       kRle8,
       {6, 1, 0, 2, 0, 200},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}},
      {"end of bitmap at once", kRle8, {0, 1}, std::vector<uint8_t>(18, 0)},
      {"the last row's end of line ends the picture",
       kRle8,
       {6, 1, 0, 0, 6, 2, 0, 0, 6, 3, 0, 0},
       {3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1}},
      {"RLE4 runs alternate two indices",
       kRle4,
       {5, 0x12, 0, 0, 6, 0xAB, 0, 0, 3, 0x30, 0, 1},
       {3, 0, 3, 0, 0, 0, 10, 11, 10, 11, 10, 11, 1, 2, 1, 2, 1, 0}},
      {"RLE4 absolute runs padded to 16 bits",
       kRle4,
       {0,    5, 0x12, 0x34, 0x50, 0, 1, 0x70, 0,    0,    0, 3, 0xAB,
        0xC0, 3, 0xDD, 0,    0,    0, 6, 0x12, 0x34, 0x56, 0, 0, 1},
       {1, 2, 3, 4, 5, 6, 10, 11, 12, 13, 13, 13, 1, 2, 3, 4, 5, 7}},
      {"RLE4 runs past the end of the row are cut",
       kRle4,
       {9, 0x45, 0, 0, 0, 7, 0x12, 0x34, 0x56, 0x70, 0, 0, 0, 1},
       {0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5, 4, 5, 4, 5}},
      {"codes end before the last row", kRle8, {6, 1, 0, 0}, {}},
      {"an absolute run cut by the end of the file", kRle8, {0, 6, 1, 2, 3}, {}},
      {"a delta cut by the end of the file", kRle8, {0, 2, 1}, {}},
      {"RLE4 absolute run cut by the end of the file", kRle4, {0, 6, 0x12}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    BmpParts p;
    p.width = 6;
    p.height = row.kind == kRle8TopDown ? -3 : 3;
    p.bitCount = row.kind == kRle4 ? 4 : 8;
    p.compression = row.kind == kRle4 ? 2 : 1;
    p.palette = PaletteBytes(1u << p.bitCount, 4);
    p.pixels = row.codes;
    const Decoded d = DecodeBmp(Write(MakeBmp(p)));
    ASSERT_EQ(d.open, 1);
    if (row.want.empty()) {
      EXPECT_EQ(d.read, 0);
      EXPECT_EQ(d.detail.reason, ConvertReason::kUndecodable);
      EXPECT_EQ(d.detail.what, "the file ends before its last row");
      continue;
    }
    ASSERT_EQ(d.read, 1);
    EXPECT_EQ(d.bits, 8u);
    EXPECT_EQ(Bytes(row.want.begin(), row.want.end()), d.pixels);
  }
}

// Codes that skip pixels can stand for any picture; one more than 4096
// times its codes is declined before anything is allocated.
TEST_F(BmpReaderTest, RleCodesFarSmallerThanTheirPicture) {
  for (int height : {2, 3}) {
    BmpParts p;
    p.width = 4096;
    p.height = height;
    p.bitCount = 8;
    p.compression = 1;
    p.palette = PaletteBytes(256, 4);
    p.pixels = {0, 1};
    const Decoded d = DecodeBmp(Write(MakeBmp(p)));
    EXPECT_EQ(d.open, height == 2 ? 1 : 0) << height << " rows";
    EXPECT_EQ(d.detail.reason, height == 2 ? ConvertReason::kNone : ConvertReason::kImplausibleSize)
        << height << " rows";
  }
}

// 16- and 32-bit pixels: each colour's bits widened to 8, 5 and 6 bits by
// repeating them as ImageMagick does ((v << 3) | (v >> 2) for 5), so that
// all ones is 255; fields wider than 8 bits rounded. Alpha is ignored.
TEST_F(BmpReaderTest, BitFields) {
  struct Rgb {
    uint8_t r, g, b;
  };
  struct Row {
    const char* label;
    uint32_t headerSize;
    uint32_t bits;
    uint32_t compression;
    std::vector<uint32_t> masks;
    bool topDown;
    std::vector<uint32_t> words;  // 3 x 2, top row first
    std::vector<Rgb> want;
  };
  const std::vector<uint32_t> rgb565 = {0xF800, 0x07E0, 0x001F};
  const std::vector<uint32_t> words565 = {0xFFFF, 0x07E0, 0x0020, 0x0841, 0xF81F, 0x8410};
  const std::vector<Rgb> want565 = {{255, 255, 255}, {0, 255, 0},   {0, 4, 0},
                                    {8, 8, 8},       {255, 0, 255}, {132, 130, 132}};
  const std::vector<uint32_t> words888 = {0xFF102030, 0x00FFFFFF, 0x80000000,
                                          0x7F0000FF, 0x0000FF00, 0x01FEFDFC};
  const std::vector<Rgb> want888 = {{0x10, 0x20, 0x30}, {255, 255, 255}, {0, 0, 0},
                                    {0, 0, 255},        {0, 255, 0},     {0xFE, 0xFD, 0xFC}};
  auto tenBits = [](uint32_t r, uint32_t g, uint32_t b) { return r << 20 | g << 10 | b; };
  const Row rows[] = {
      {"16 bits, plain: 555",
       40,
       16,
       0,
       {},
       false,
       {0x0000, 0x7FFF, 0x7C00, 0x03E0, 0x0421, 0x294A},
       {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {8, 8, 8}, {82, 82, 82}}},
      {"16 bits, plain, top-down",
       40,
       16,
       0,
       {},
       true,
       {0x0000, 0x7FFF, 0x7C00, 0x03E0, 0x0421, 0x294A},
       {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {8, 8, 8}, {82, 82, 82}}},
      {"16 bits, 565 after a 40-byte header", 40, 16, 3, rgb565, false, words565, want565},
      {"16 bits, 565 in a 52-byte header", 52, 16, 3, rgb565, true, words565, want565},
      {"16 bits, 565 in a V4 header", 108, 16, 3, rgb565, false, words565, want565},
      {"16 bits, 565 as alpha bit fields",
       40,
       16,
       6,
       {0xF800, 0x07E0, 0x001F, 0},
       false,
       words565,
       want565},
      {"16 bits, 4-bit fields",
       124,
       16,
       3,
       {0x0F00, 0x00F0, 0x000F},
       false,
       {0x0FFF, 0x0100, 0xF000, 0x0010, 0x0001, 0x0A5C},
       {{255, 255, 255}, {17, 0, 0}, {0, 0, 0}, {0, 17, 0}, {0, 0, 17}, {170, 85, 204}}},
      {"32 bits, plain: the fourth byte is ignored", 40, 32, 0, {}, false, words888, want888},
      {"32 bits, plain, top-down", 108, 32, 0, {}, true, words888, want888},
      {"32 bits, 888 after a 40-byte header",
       40,
       32,
       3,
       {0xFF0000, 0xFF00, 0xFF},
       false,
       words888,
       want888},
      {"32 bits, 888 in a 56-byte header",
       56,
       32,
       3,
       {0xFF0000, 0xFF00, 0xFF},
       false,
       words888,
       want888},
      {"32 bits, swapped masks",
       124,
       32,
       3,
       {0xFF, 0xFF00, 0xFF0000},
       false,
       words888,
       {{0x30, 0x20, 0x10},
        {255, 255, 255},
        {0, 0, 0},
        {255, 0, 0},
        {0, 255, 0},
        {0xFC, 0xFD, 0xFE}}},
      {"32 bits, a zero mask",
       40,
       32,
       3,
       {0xFF0000, 0, 0xFF},
       false,
       words888,
       {{0x10, 0, 0x30}, {255, 0, 255}, {0, 0, 0}, {0, 0, 255}, {0, 0, 0}, {0xFE, 0, 0xFC}}},
      {"32 bits, 10-bit fields rounded",
       40,
       32,
       3,
       {0x3FF00000, 0x000FFC00, 0x000003FF},
       false,
       {tenBits(1023, 512, 3), tenBits(4, 1021, 514), tenBits(0, 1, 2), 0xC0000000,
        tenBits(2, 1022, 1), tenBits(341, 682, 767)},
       {{255, 128, 1}, {1, 255, 128}, {0, 0, 0}, {0, 0, 0}, {0, 255, 0}, {85, 170, 191}}},
      {"32 bits, fields off byte boundaries",
       108,
       32,
       3,
       {0x7E000000, 0x01F80000, 0x0007E000},
       false,
       {0x7E000000, 0x02000000, 0x00080000, 0x00002000, 0x81FFFFFF, 0},
       {{255, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 4}, {0, 255, 255}, {0, 0, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    BmpParts p;
    p.headerSize = row.headerSize;
    p.width = 3;
    p.height = row.topDown ? -2 : 2;
    p.bitCount = row.bits;
    p.compression = row.compression;
    p.masks = row.masks;
    p.pixels = PackRows(row.words, 3, 2, row.bits, !row.topDown);
    const Decoded d = DecodeBmp(Write(MakeBmp(p)));
    ASSERT_EQ(d.read, 1);
    EXPECT_EQ(d.bits, 24u);
    for (size_t i = 0; i < row.want.size(); ++i) {
      EXPECT_EQ(d.pixels[3 * i], row.want[i].r) << "pixel " << i << " " << Hex(row.words[i]);
      EXPECT_EQ(d.pixels[3 * i + 1], row.want[i].g) << "pixel " << i << " " << Hex(row.words[i]);
      EXPECT_EQ(d.pixels[3 * i + 2], row.want[i].b) << "pixel " << i << " " << Hex(row.words[i]);
    }
  }
}

// A V5 header hands an embedded profile to the image for the colour
// conversion; every other colour space means none, and a profile that does
// not lie inside the file is left out while the pixels still decode.
TEST_F(BmpReaderTest, ProfileOfAV5Header) {
  Bytes profile(300);
  for (size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<uint8_t>(i * 13 + 7);
  struct Row {
    const char* label;
    uint32_t colourSpace;
    int damage;  // 0 none, 1 offset past the end, 2 size past the end
    bool handedOn;
  } rows[] = {
      {"embedded", kEmbedded, 0, true},
      {"sRGB", kSrgb, 0, false},
      {"the Windows colour space", kWindows, 0, false},
      {"linked: a file name, never opened", kLinked, 0, false},
      {"calibrated RGB", 0, 0, false},
      {"embedded, offset past the end", kEmbedded, 1, false},
      {"embedded, size past the end", kEmbedded, 2, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    BmpParts p;
    p.headerSize = 124;
    p.width = 3;
    p.height = 2;
    p.pixels = PixelRows(3, 2, true);
    p.colourSpace = row.colourSpace;
    p.profile = profile;
    Bytes bytes = MakeBmp(p);
    if (row.damage == 1) Put32(bytes, 14 + 112, 0xFFFFFF00u);
    if (row.damage == 2) Put32(bytes, 14 + 116, static_cast<uint32_t>(profile.size() + 1));
    const Decoded d = DecodeBmp(Write(bytes));
    ASSERT_EQ(d.read, 1);
    EXPECT_EQ(d.pixels, TestPicture(3, 2));
    EXPECT_EQ(d.profile, row.handedOn ? profile : Bytes());
  }
}

// Each declined file says why; none leaves an image behind.
TEST_F(BmpReaderTest, DeclinedFilesSayWhy) {
  struct Case {
    const char* label;
    Bytes bytes;
    ConvertReason reason;
    std::string what;
  };
  auto patched16 = [](int at, uint32_t v) {
    Bytes b = WindowsBmp(2, 2);
    Put16(b, at, v);
    return b;
  };
  auto patched32 = [](int at, uint32_t v) {
    Bytes b = WindowsBmp(2, 2);
    Put32(b, at, v);
    return b;
  };
  auto compressed = [](uint32_t compression, uint32_t bitCount, uint32_t headerSize = 40) {
    Bytes b = WindowsBmp(2, 2, headerSize);
    Put32(b, 30, compression);
    Put16(b, 28, bitCount);
    return b;
  };
  // The header says 40 bytes and the file holds them all, but the pixel data
  // offset lies inside them.
  Bytes shortWindowsBlock = WindowsBmp(2, 2);
  Put32(shortWindowsBlock, 10, 14 + 16);
  Bytes shortOs2Block = Os2Bmp(2, 2);
  Put32(shortOs2Block, 10, 14 + 10);
  Bytes os2WidthZero = Os2Bmp(2, 2);
  Put16(os2WidthZero, 18, 0);
  Bytes os2Tall = Os2Bmp(2, 2);
  Put16(os2Tall, 20, 32768);
  // What ImageMagick writes for BMP3 with a 565 subtype: bit fields in a
  // 40-byte header, and no masks after it.
  Bytes masksMissing = WindowsBmp(2, 2);
  Put32(masksMissing, 30, 3);
  Put16(masksMissing, 28, 16);
  Bytes noPalette = WindowsBmp(2, 2);
  Put16(noPalette, 28, 8);
  Bytes lastRowMissing = WindowsBmp(3, 4);
  lastRowMissing.resize(lastRowMissing.size() - 12);
  Bytes lastByteMissing = WindowsBmp(3, -4);
  lastByteMissing.pop_back();
  Bytes headerCut = WindowsBmp(2, 2, 124);
  headerCut.resize(14 + 100);
  const std::string tooSmall = "damaged";
  const Case cases[] = {
      {"unknown bit count 12", patched16(28, 12), ConvertReason::kUnsupported, "12-bit BMP"},
      {"2 bits", patched16(28, 2), ConvertReason::kUnsupported, "2-bit BMP"},
      {"JPEG compression", compressed(4, 0), ConvertReason::kUnsupported,
       "BMP with JPEG compression"},
      {"PNG compression", compressed(5, 0), ConvertReason::kUnsupported,
       "BMP with PNG compression"},
      {"CMYK", compressed(11, 32), ConvertReason::kUnsupported, "CMYK BMP"},
      {"compression 99", compressed(99, 24), ConvertReason::kUnsupported,
       "BMP with compression 99"},
      {"OS/2 2.x Huffman", compressed(3, 1, 64), ConvertReason::kUnsupported,
       "BMP with OS/2 Huffman compression"},
      {"OS/2 2.x RLE24", compressed(4, 24, 64), ConvertReason::kUnsupported,
       "BMP with RLE24 compression"},
      {"RLE8 whose bit count field says 24", compressed(1, 24), ConvertReason::kUndecodable,
       "RLE8 BMP declaring 24 bits per pixel"},
      {"RLE4 at 8 bits", compressed(2, 8), ConvertReason::kUndecodable,
       "RLE4 BMP declaring 8 bits per pixel"},
      {"bit fields at 8 bits", compressed(3, 8), ConvertReason::kUndecodable,
       "bit-field BMP declaring 8 bits per pixel"},
      {"bit fields without room for their masks", masksMissing, ConvertReason::kUndecodable,
       "the BMP pixel data begins inside its headers"},
      {"palette bits without a palette", noPalette, ConvertReason::kUndecodable,
       "the BMP has no palette"},
      {"width 0", patched32(18, 0), ConvertReason::kUndecodable, "BMP declaring 0 x 2 pixels"},
      {"negative width", patched32(18, 0xFFFFFFFFu), ConvertReason::kUndecodable,
       "BMP declaring -1 x 2 pixels"},
      {"height 0", patched32(22, 0), ConvertReason::kUndecodable, "BMP declaring 2 x 0 pixels"},
      {"OS/2 width 0", os2WidthZero, ConvertReason::kUndecodable, "BMP declaring 0 x 2 pixels"},
      {"pixel data offset 14", patched32(10, 14), ConvertReason::kUndecodable,
       "the BMP pixel data begins inside its headers"},
      {"pixel data offset below 14", patched32(10, 8), ConvertReason::kUndecodable,
       "the BMP pixel data begins inside its headers"},
      {"pixel data offset past the end", patched32(10, 0x7FFFFFF0u), ConvertReason::kUndecodable,
       "the BMP pixel data begins past the end of the file"},
      {"Windows pixel data inside the header", shortWindowsBlock, ConvertReason::kUndecodable,
       "the BMP pixel data begins inside its headers"},
      {"OS/2 pixel data inside the header", shortOs2Block, ConvertReason::kUndecodable,
       "the BMP pixel data begins inside its headers"},
      {"the file ends inside the header", headerCut, ConvertReason::kUndecodable,
       "the file ends inside its BMP header"},
      {"2^31 rows", patched32(22, 0x80000000u), ConvertReason::kTooLarge, ""},
      {"60000 x 60000",
       [] {
         Bytes b = WindowsBmp(2, 2);
         Put32(b, 18, 60000);
         Put32(b, 22, 60000);
         return b;
       }(),
       ConvertReason::kTooLarge, ""},
      {"last row missing", lastRowMissing, ConvertReason::kImplausibleSize, ""},
      {"last fill byte missing", lastByteMissing, ConvertReason::kImplausibleSize, ""},
      {"OS/2 height 32768, rows missing", os2Tall, ConvertReason::kImplausibleSize, ""},
      // Not taken for bitmaps at all.
      {"header of 13 bytes", patched32(14, 13), ConvertReason::kNone, ""},
      {"header of 200 bytes", patched32(14, 200), ConvertReason::kNone, ""},
      {"signature BX",
       [] {
         Bytes b = WindowsBmp(2, 2);
         b[1] = 'X';
         return b;
       }(),
       ConvertReason::kNone, ""},
      {"shorter than a file header", Bytes{'B', 'M', 0, 0}, ConvertReason::kNone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DecodedImage image;
    BmpReader reader;
    EXPECT_EQ(reader.Open(Write(c.bytes), image), 0);
    EXPECT_EQ(reader.Detail().reason, c.reason);
    EXPECT_EQ(reader.Detail().what, c.what);
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(reader.Read(), 0);
  }
}

TEST_F(BmpReaderTest, TooSmallAndTooLargeAreNamedInTheChain) {
  Bytes big = WindowsBmp(2, 2);
  Put32(big, 18, 60000);
  Put32(big, 22, 60000);
  Bytes cut = WindowsBmp(300, 200);
  cut.resize(cut.size() / 2);
  DecodedImage image;
  ConvertDetail detail;
  EXPECT_EQ(DecodeImageFile(Write(big), image, &detail), kNotDecodable);
  EXPECT_EQ(detail.reason, ConvertReason::kTooLarge);
  EXPECT_EQ(detail.width, 60000);
  EXPECT_EQ(detail.height, 60000);
  EXPECT_EQ(DecodeImageFile(Write(cut), image, &detail), kNotDecodable);
  EXPECT_EQ(detail.reason, ConvertReason::kImplausibleSize);
  EXPECT_EQ(detail.width, 300);
  EXPECT_EQ(detail.height, 200);
  EXPECT_EQ(detail.bytes, static_cast<int64_t>(cut.size()));
}

// Every depth goes through the chain and the writer.
TEST_F(BmpReaderTest, ChainConvertsEveryDepth) {
  struct Row {
    const char* label;
    uint32_t bits;
    uint32_t compression;
    uint32_t decodedBits;
  } rows[] = {
      {"1 bit", 1, 0, 8},     {"4 bits", 4, 0, 8},    {"8 bits", 8, 0, 8},
      {"RLE4", 4, 2, 8},      {"RLE8", 8, 1, 8},      {"16 bits", 16, 0, 24},
      {"24 bits", 24, 0, 24}, {"32 bits", 32, 0, 24}, {"32-bit bit fields", 32, 3, 24},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    BmpParts p;
    p.width = 20;
    p.height = 10;
    p.bitCount = row.bits;
    p.compression = row.compression;
    if (row.compression == 3) p.masks = {0xFF0000, 0xFF00, 0xFF};
    if (row.bits <= 8) p.palette = PaletteBytes(1u << row.bits, 4);
    std::vector<uint32_t> picture(200);
    for (size_t i = 0; i < picture.size(); ++i)
      picture[i] = static_cast<uint32_t>(i * 2654435761u >> (32 - std::min(row.bits, 32u)));
    if (row.compression == 1 || row.compression == 2) {
      for (int r = 0; r < 10; ++r) p.pixels.insert(p.pixels.end(), {20, 0x21, 0, 0});
      p.pixels.insert(p.pixels.end(), {0, 1});
    } else {
      p.pixels = PackRows(picture, 20, 10, row.bits, true);
    }
    const std::string source = Write(MakeBmp(p), "source.bmp");
    DecodedImage image;
    ASSERT_EQ(DecodeImageFile(source, image), kConverted);
    EXPECT_EQ(image.BitsPerPixel(), row.decodedBits);
    image.Release();
    const std::string target = File("out.jpg");
    ASSERT_EQ(kConverted, ConvertToJpeg(source.c_str(), target.c_str(), false, 75, true, 0));
    const test::RawImage jpeg = test::ReadJpeg(target);
    EXPECT_EQ(jpeg.components, 3);
    EXPECT_EQ(jpeg.width, 20);
    EXPECT_EQ(jpeg.height, 10);
  }
}

#ifndef _WIN32
uint32_t Get32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The picture ImageMagick decodes from a file, as 8-bit RGB; empty when it
// cannot. Its status is not looked at: when an end-of-bitmap code is the
// file's last two bytes and rows are left, ImageMagick reports an unexpected
// end of file, having decoded the picture all the same.
Bytes MagickRgb(const std::string& bmp, const std::string& out) {
  std::remove(out.c_str());
  const std::string command = std::string(test::kImageMagick) + " 'bmp:" + bmp +
                              "' -alpha off -depth 8 'rgb:" + out + "' 2>/dev/null";
  if (std::system(command.c_str()) == -1) return Bytes();
  return ReadFileBytes(out);
}

// A bottom-up file of an uncompressed depth with its rows stored the other
// way round and its height negated.
Bytes TopDown(const Bytes& bmp) {
  const uint32_t offset = Get32(bmp, 10);
  const int32_t width = static_cast<int32_t>(Get32(bmp, 18));
  const int32_t height = static_cast<int32_t>(Get32(bmp, 22));
  const size_t rowSize = RowBytes(width, bmp[28] | bmp[29] << 8);
  Bytes flipped = bmp;
  Put32(flipped, 22, static_cast<uint32_t>(-height));
  for (int32_t i = 0; i < height; ++i)
    std::memcpy(&flipped[offset + i * rowSize], &bmp[offset + (height - 1 - i) * rowSize], rowSize);
  return flipped;
}

// RLE codes of a picture of indices, top row first, made to use every code:
// runs, absolute runs (padded), deltas over the zeros inside a row, a delta
// over a row of zeros, and an early end of bitmap when the rows left are all
// zero.
Bytes EncodeRle(const std::vector<uint32_t>& picture, int width, int height, bool rle4,
                bool bottomUp) {
  Bytes codes;
  auto at = [&](int row, int x) {
    const int y = bottomUp ? height - 1 - row : row;
    return static_cast<uint8_t>(picture[static_cast<size_t>(y) * width + x]);
  };
  auto zeroRows = [&](int from, int to) {
    for (int r = from; r < to; ++r)
      for (int x = 0; x < width; ++x)
        if (at(r, x) != 0) return false;
    return true;
  };
  for (int row = 0; row < height; ++row) {
    if (zeroRows(row, height)) break;
    if (zeroRows(row, row + 1)) {
      codes.insert(codes.end(), {0, 2, 0, 1});
      continue;
    }
    int x = 0;
    while (x < width) {
      int same = 1;
      while (x + same < width && same < 255 && at(row, x + same) == at(row, x)) ++same;
      if (at(row, x) == 0 && same >= 2 && x + same < width) {
        codes.insert(codes.end(), {0, 2, static_cast<uint8_t>(same), 0});
      } else if (same >= 3 || width - x < 3) {
        const uint8_t v = at(row, x);
        codes.insert(codes.end(),
                     {static_cast<uint8_t>(same), static_cast<uint8_t>(rle4 ? v << 4 | v : v)});
      } else {
        // As many single pixels as come before the next run of three.
        int count = 0;
        while (x + count < width && count < 255 &&
               !(x + count + 2 < width && at(row, x + count) == at(row, x + count + 1) &&
                 at(row, x + count) == at(row, x + count + 2)))
          ++count;
        if (count < 3) count = std::min(3, width - x);
        codes.insert(codes.end(), {0, static_cast<uint8_t>(count)});
        Bytes data;
        for (int i = 0; i < count; ++i) {
          if (rle4 && (i & 1))
            data.back() |= at(row, x + i);
          else
            data.push_back(static_cast<uint8_t>(rle4 ? at(row, x + i) << 4 : at(row, x + i)));
        }
        if (data.size() & 1) data.push_back(0);
        codes.insert(codes.end(), data.begin(), data.end());
        same = count;
      }
      x += same;
    }
    codes.insert(codes.end(), {0, 0});
  }
  codes.insert(codes.end(), {0, 1});
  return codes;
}

// Bitmaps of every variant, written by ImageMagick or made here, decode to
// what ImageMagick decodes from them.
TEST_F(BmpReaderTest, MatchesImageMagick) {
  if (!test::HaveCommand(test::kImageMagick)) GTEST_SKIP() << "ImageMagick is not installed";
  const std::string plasma = File("plasma.rgb");
  const std::string draw = std::string(test::kImageMagick) + " -size 37x23 -seed 5 plasma:fractal ";
  test::RunTool(draw + "-depth 8 'rgb:" + plasma + "'");
  const Bytes rgb = ReadFileBytes(plasma);
  ASSERT_EQ(rgb.size(), 37u * 23 * 3);
  const std::string half = " -alpha set -channel A -evaluate set 50% +channel ";
  const std::string adobe = "/usr/share/color/icc/colord/AdobeRGB1998.icc";

  struct Row {
    std::string label;
    std::string magick;  // ImageMagick's options and format, or empty
    Bytes made;          // a file made here
    int tolerance;
  };
  std::vector<Row> rows = {
      // Without -compress none ImageMagick may choose RLE8 for a palette.
      {"1 bit", "-monochrome -compress none BMP3", {}, 0},
      {"4 bits", "-colors 16 -type palette -compress none BMP3", {}, 0},
      {"8 bits", "-colors 200 -type palette -compress none BMP3", {}, 0},
      {"RLE8", "-colors 200 -type palette -compress RLE BMP3", {}, 0},
      {"OS/2 1 bit", "-monochrome -compress none BMP2", {}, 0},
      {"OS/2 4 bits", "-colors 16 -type palette -compress none BMP2", {}, 0},
      {"OS/2 8 bits", "-colors 200 -type palette -compress none BMP2", {}, 0},
      {"OS/2 24 bits", "-type truecolor BMP2", {}, 0},
      {"24 bits", "-type truecolor BMP3", {}, 0},
      // Without an intent ImageMagick writes a V4 header, with one a V5.
      {"V4 24 bits", "-intent undefined -type truecolor BMP", {}, 0},
      {"V5 24 bits", "-type truecolor BMP", {}, 0},
      {"V5 565", "-define bmp:subtype=RGB565 BMP", {}, 0},
      {"V5 555", "-define bmp:subtype=RGB555 BMP", {}, 0},
      {"V5 1555 with alpha", half + "-define bmp:subtype=ARGB1555 BMP", {}, 0},
      // ImageMagick widens 4 bits v to 16 v, short of full scale; we to 17 v.
      {"V5 4444 with alpha", half + "-define bmp:subtype=ARGB4444 BMP", {}, 15},
      {"V5 32 bits with alpha", half + "BMP", {}, 0},
      {"V4 32 bits with alpha", half + "-intent undefined BMP", {}, 0},
      {"32 bits plain with alpha", half + "-define bmp3:alpha=true BMP3", {}, 0},
  };
  if (test::PathExists(adobe))
    rows.push_back({"V5 with an embedded profile", "-profile '" + adobe + "' BMP", {}, 0});

  // Files made here from the same picture.
  auto parts = [&](uint32_t bits, int height) {
    BmpParts p;
    p.width = 37;
    p.height = height;
    p.bitCount = bits;
    return p;
  };
  std::vector<uint32_t> words555, words1010;
  for (size_t i = 0; i < rgb.size(); i += 3) {
    words555.push_back(uint32_t{rgb[i]} >> 3 << 10 | uint32_t{rgb[i + 1]} >> 3 << 5 |
                       uint32_t{rgb[i + 2]} >> 3);
    words1010.push_back((uint32_t{rgb[i]} * 4 + 3) << 20 | uint32_t{rgb[i + 1]} * 4 << 10 |
                        (uint32_t{rgb[i + 2]} * 4 + 1));
  }
  BmpParts plain555 = parts(16, 23);
  plain555.pixels = PackRows(words555, 37, 23, 16, true);
  rows.push_back({"16 bits plain", "", MakeBmp(plain555), 0});
  BmpParts tenBits = parts(32, -23);
  tenBits.compression = 3;
  tenBits.masks = {0x3FF00000, 0x000FFC00, 0x000003FF};
  tenBits.pixels = PackRows(words1010, 37, 23, 32, false);
  // 10-bit fields: ImageMagick truncates to 16 bits first, so 1021 gives 254.
  rows.push_back({"32 bits, 10-bit fields, top-down", "", MakeBmp(tenBits), 1});
  // Indices with runs, lone pixels, zeros inside rows, a row of zeros and
  // zero rows at the top.
  std::vector<uint32_t> indices;
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) {
      const uint8_t* pixel = &rgb[(static_cast<size_t>(y) * 37 + x) * 3];
      const uint32_t level = (pixel[0] + pixel[1] + pixel[2]) / 48;
      const bool blank = y < 3 || y == 9 || (x >= 5 && x < 15 && y >= 12 && y < 17);
      indices.push_back(blank ? 0 : (y % 4 == 1 ? level / 3 : level));
    }
  for (bool rle4 : {false, true})
    for (bool topDown : {false, true}) {
      BmpParts rle = parts(rle4 ? 4 : 8, topDown ? -23 : 23);
      rle.compression = rle4 ? 2 : 1;
      rle.palette = PaletteBytes(rle4 ? 16 : 256, 4);
      rle.pixels = EncodeRle(indices, 37, 23, rle4, !topDown);
      rows.push_back({std::string(rle4 ? "RLE4" : "RLE8") + (topDown ? ", top-down" : ""), "",
                      MakeBmp(rle), 0});
    }

  const std::string made = File("made.bmp");
  const std::string out = File("magick.rgb");
  const size_t magickRows = rows.size();
  for (size_t i = 0; i < magickRows; ++i) {
    if (rows[i].magick.empty()) continue;
    test::RunTool(draw + rows[i].magick + ":'" + made + "'");
    // Every uncompressed one with a Windows header once more with its rows
    // stored top first.
    const Bytes written = ReadFileBytes(made);
    const uint32_t compression = Get32(written, 30);
    if (Get32(written, 14) != 12 && compression != 1 && compression != 2)
      rows.push_back({rows[i].label + ", top-down", "", TopDown(written), rows[i].tolerance});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    if (!row.magick.empty()) {
      test::RunTool(draw + row.magick + ":'" + made + "'");
    } else {
      ASSERT_TRUE(test::WriteFileBytes(made, row.made));
    }
    const Bytes theirs = MagickRgb(made, out);
    ASSERT_EQ(theirs.size(), 37u * 23 * 3) << "ImageMagick cannot read it";
    const Decoded ours = DecodeBmp(made);
    ASSERT_EQ(ours.read, 1);
    ASSERT_EQ(ours.width, 37);
    ASSERT_EQ(ours.height, 23);
    size_t differing = 0;
    int most = 0;
    for (size_t i = 0; i < theirs.size(); ++i) {
      const int difference = std::abs(theirs[i] - ours.rgb[i]);
      differing += difference > row.tolerance;
      most = std::max(most, difference);
    }
    EXPECT_EQ(differing, 0u) << "samples differing from ImageMagick's by more than "
                             << row.tolerance << "; at most " << most;
    if (row.label.find("profile") != std::string::npos) {
      EXPECT_EQ(ours.profile, ReadFileBytes(adobe));
    }
  }
}
// A V5 header's profile reaches the colour conversion: a BMP and a PNG of
// the same pixels with the same Adobe RGB profile give the same JPEG, and
// one that differs from the BMP's without the profile.
TEST_F(BmpReaderTest, AnEmbeddedProfileConvertsAsAPngOne) {
  const std::string adobe = "/usr/share/color/icc/colord/AdobeRGB1998.icc";
  if (!test::HaveCommand(test::kImageMagick) || !test::PathExists(adobe))
    GTEST_SKIP() << "ImageMagick or colord's Adobe RGB profile is missing";
  const std::string magick = test::kImageMagick;
  const std::string bmp = File("adobe.bmp");
  const std::string png = File("adobe.png");
  // The PNG is ImageMagick's copy of the BMP, samples and profile: its own
  // BMP and PNG writers round some samples apart.
  test::RunTool(magick + " -size 40x30 -seed 8 plasma:fractal -profile '" + adobe +
                "' -type truecolor 'BMP:" + bmp + "'");
  test::RunTool(magick + " 'BMP:" + bmp + "' 'PNG24:" + png + "'");
  Bytes plain = ReadFileBytes(bmp);
  ASSERT_EQ(Get32(plain, 14 + 56), kEmbedded);
  Put32(plain, 14 + 56, kSrgb);
  auto jpeg = [&](const std::string& source) {
    const std::string target = File("out.jpg");
    EXPECT_EQ(kConverted, ConvertToJpeg(source.c_str(), target.c_str(), false, 75, true, 0))
        << source;
    return ReadFileBytes(target);
  };
  const Bytes fromBmp = jpeg(bmp);
  EXPECT_EQ(fromBmp, jpeg(png));
  EXPECT_NE(fromBmp, jpeg(Write(plain, "srgb.bmp")));
}
#endif

}  // namespace
}  // namespace dropshrink
