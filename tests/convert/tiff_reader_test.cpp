#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/image/decoded_image.h"
#include "convert/readers/tiff_reader.h"
#include "convert/test_support.h"

namespace dropshrink {
namespace {

using test::PixelBytes;
using test::ScopedTempDir;
using test::TempFolder;
using test::WriteFileBytes;

using Bytes = std::vector<uint8_t>;

// One page of a fixture TIFF: rows of contiguous samples, top row first,
// packed for depths below 8.
struct Page {
  uint32_t width = 1;
  uint32_t height = 1;
  uint16_t samplesPerPixel = 3;
  uint16_t bitsPerSample = 8;
  uint16_t photometric = PHOTOMETRIC_RGB;
  uint16_t extraSample = 0;  // EXTRASAMPLE_* for a fourth sample
  uint16_t compression = COMPRESSION_NONE;
  uint16_t orientation = 0;   // 0: no tag
  uint32_t rowsPerStrip = 0;  // 0: one strip
  uint32_t tileSide = 0;      // square tiles of this side instead of strips
  bool separatePlanes = false;
  Bytes samples;
  // Only the directory and a raw strip of this many zero bytes are
  // written, whatever the picture.
  bool headerOnly = false;
  uint32_t rawBytes = 1;
};

size_t RowBytes(const Page& p) {
  return (size_t{p.width} * p.samplesPerPixel * p.bitsPerSample + 7) / 8;
}

// Whole rows, a plane of them or a tile, as libtiff takes them; the
// planes and tiles are cut from the contiguous rows of 8-bit samples.
bool WritePixels(TIFF* tiff, const Page& p) {
  const size_t rowBytes = RowBytes(p);
  if (p.samples.size() != rowBytes * p.height) return false;
  if (p.tileSide) {
    const uint32_t side = p.tileSide;
    const size_t pixelBytes = p.samplesPerPixel;
    Bytes tile(size_t{side} * side * pixelBytes);
    for (uint32_t y = 0; y < p.height; y += side)
      for (uint32_t x = 0; x < p.width; x += side) {
        std::fill(tile.begin(), tile.end(), 0);
        for (uint32_t r = 0; r < side && y + r < p.height; ++r)
          for (uint32_t c = 0; c < side && x + c < p.width; ++c)
            for (size_t k = 0; k < pixelBytes; ++k)
              tile[(size_t{r} * side + c) * pixelBytes + k] =
                  p.samples[(y + r) * rowBytes + (x + c) * pixelBytes + k];
        if (TIFFWriteTile(tiff, tile.data(), x, y, 0, 0) < 0) return false;
      }
    return true;
  }
  Bytes row(rowBytes);
  for (uint16_t plane = 0; plane < (p.separatePlanes ? p.samplesPerPixel : 1); ++plane)
    for (uint32_t y = 0; y < p.height; ++y) {
      const uint8_t* in = p.samples.data() + y * rowBytes;
      if (p.separatePlanes) {
        for (uint32_t x = 0; x < p.width; ++x) row[x] = in[size_t{x} * p.samplesPerPixel + plane];
      } else {
        std::copy(in, in + rowBytes, row.begin());
      }
      if (TIFFWriteScanline(tiff, row.data(), y, plane) < 0) return false;
    }
  return true;
}

bool WriteTiff(const std::string& path, const std::vector<Page>& pages) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) return false;
  bool ok = true;
  for (const Page& p : pages) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, p.bitsPerSample);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, p.samplesPerPixel);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
                 p.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, p.compression);
    if (p.orientation) TIFFSetField(tiff, TIFFTAG_ORIENTATION, p.orientation);
    if (p.tileSide) {
      TIFFSetField(tiff, TIFFTAG_TILEWIDTH, p.tileSide);
      TIFFSetField(tiff, TIFFTAG_TILELENGTH, p.tileSide);
    } else {
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip ? p.rowsPerStrip : p.height);
    }
    if (p.extraSample) {
      uint16_t extra = p.extraSample;
      TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (p.headerOnly) {
      const Bytes raw(p.rawBytes, 0);
      ok = ok && TIFFWriteRawStrip(tiff, 0, const_cast<uint8_t*>(raw.data()),
                                   static_cast<tmsize_t>(raw.size())) ==
                     static_cast<tmsize_t>(raw.size());
    } else {
      ok = ok && WritePixels(tiff, p);
    }
    ok = ok && TIFFWriteDirectory(tiff);
  }
  TIFFClose(tiff);
  return ok;
}

Bytes Pattern(uint32_t width, uint32_t height, int channels) {
  Bytes b;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        b.push_back(static_cast<uint8_t>(x * 29 + y * 83 + c * 101 + 5));
  return b;
}

Page RgbPage(uint32_t width, uint32_t height) {
  Page p;
  p.width = width;
  p.height = height;
  p.samples = Pattern(width, height, 3);
  return p;
}

class TiffReaderTest : public test::EngineTest {
 protected:
  std::string Write(const std::vector<Page>& pages) {
    std::string path = folder_.File("picture.tif");
    EXPECT_TRUE(WriteTiff(path, pages));
    return path;
  }
};

TEST_F(TiffReaderTest, DecodesRightWayUp) {
  Page grey;
  grey.width = 3;
  grey.height = 2;
  grey.samplesPerPixel = 1;
  grey.photometric = PHOTOMETRIC_MINISBLACK;
  grey.samples = {0, 100, 255, 1, 2, 3};
  Page associatedAlpha = RgbPage(2, 2);
  associatedAlpha.samplesPerPixel = 4;
  associatedAlpha.extraSample = EXTRASAMPLE_ASSOCALPHA;
  associatedAlpha.samples = {10, 20, 30, 255, 1, 2, 3, 4, 50, 60, 70, 80, 0, 0, 0, 0};
  Page deflated = RgbPage(7, 5);
  deflated.compression = COMPRESSION_ADOBE_DEFLATE;
  struct Case {
    const char* label;
    std::vector<Page> pages;
    Bytes pixels;
    uint32_t bits = 24;
  };
  const Case cases[] = {
      {"RGB, even height", {RgbPage(3, 4)}, Pattern(3, 4, 3)},
      {"RGB, odd height keeps its middle row", {RgbPage(4, 3)}, Pattern(4, 3, 3)},
      {"one row", {RgbPage(5, 1)}, Pattern(5, 1, 3)},
      {"one pixel", {RgbPage(1, 1)}, Pattern(1, 1, 3)},
      {"first page of three", {RgbPage(2, 3), RgbPage(4, 4), RgbPage(1, 1)}, Pattern(2, 3, 3)},
      {"grey stays one sample", {grey}, {0, 100, 255, 1, 2, 3}, 8},
      {"associated alpha dropped, colours as stored",
       {associatedAlpha},
       {10, 20, 30, 1, 2, 3, 50, 60, 70, 0, 0, 0}},
      {"deflate", {deflated}, Pattern(7, 5, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DecodedImage image;
    TiffReader reader;
    ASSERT_EQ(reader.Open(Write(c.pages), image), 1);
    ASSERT_EQ(reader.Read(), 1);
    EXPECT_EQ(image.Width(), static_cast<int32_t>(c.pages[0].width));
    EXPECT_EQ(image.Height(), static_cast<int32_t>(c.pages[0].height));
    EXPECT_EQ(image.BitsPerPixel(), c.bits);
    EXPECT_EQ(PixelBytes(image), c.pixels);
  }
}

TEST_F(TiffReaderTest, RasterSizeLimit) {
  struct Case {
    const char* label;
    uint32_t width;
    uint32_t height;
    int opened;
  };
  const Case cases[] = {
      // 4 x 32768 x 32767 is just below 2^32; the image itself is then too
      // large to allocate, so Read fails without decoding.
      {"raster just fits 32 bits", 32768, 32767, 1},
      {"raster of exactly 2^32 bytes", 32768, 32768, 0},
      {"raster far past 32 bits", 100000, 100000, 0},
      {"one column of 2^30 rows", 1, 1u << 30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Page p;
    p.width = c.width;
    p.height = c.height;
    p.headerOnly = true;
    // As much LZW data as the samples could be coded in, so that the size
    // alone decides, in strips of a row, which a 32-bit libtiff can size.
    if (c.opened) {
      p.compression = COMPRESSION_LZW;
      p.rowsPerStrip = 1;
      p.rawBytes = static_cast<uint32_t>(uint64_t{c.width} * 3 * c.height / 32768 * 9);
    }
    DecodedImage image;
    TiffReader reader;
    ASSERT_EQ(reader.Open(Write({p}), image), c.opened);
    EXPECT_EQ(reader.Read(), 0);
    EXPECT_EQ(image.Width(), 0);
  }
}

TEST_F(TiffReaderTest, FailuresAreSilentAndFinal) {
  // Two separated samples: libtiff's RGBA interface has no rule for them.
  Page separated = RgbPage(2, 2);
  separated.samplesPerPixel = 2;
  separated.photometric = PHOTOMETRIC_SEPARATED;
  separated.samples = Pattern(2, 2, 2);
  const std::string path = Write({separated});
  DecodedImage image;
  ::testing::internal::CaptureStderr();
  {
    TiffReader reader;
    ASSERT_EQ(reader.Open(path, image), 1);
    EXPECT_EQ(reader.Read(), 0);
  }
  EXPECT_EQ(DecodeImageFile(path, image), kNotDecodable);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A page of writing, a bit a pixel with 1 for black as fax stores it:
// lines of glyphs made of strokes, 60 rows high with 120 between them,
// inside margins of a tenth of the page.
Bytes WrittenPage(uint32_t width, uint32_t height) {
  const size_t rowBytes = (size_t{width} + 7) / 8;
  Bytes bits(rowBytes * height, 0);
  auto ink = [&](uint32_t x0, uint32_t x1, uint32_t y) {
    for (uint32_t x = x0; x < x1; ++x) bits[y * rowBytes + x / 8] |= 0x80 >> (x % 8);
  };
  for (uint32_t top = height / 10, line = 0; top + 60 < height - height / 10; top += 180, ++line)
    for (uint32_t x = width / 10, glyph = 0; x + 40 < width - width / 10; x += 40, ++glyph) {
      const uint32_t h = (line * 7919 + glyph) * 2654435761u >> 8;
      if (h % 7 == 0) continue;  // a space
      for (uint32_t r = 0; r < 60; ++r) {
        const uint32_t y = top + r;
        if (h & 8) ink(x + (h % 3) * 10 + 4, x + (h % 3) * 10 + 10, y);
        if (h & 16) ink(x + 26, x + 32, y);
        if ((h & 32) && r >= 28 && r < 34) ink(x + 4, x + 32, y);
        if ((h & 64) && r < 6) ink(x + 4, x + 32, y);
      }
    }
  return bits;
}

// One bit a pixel in CCITT Group 4, 1 for black, in one strip.
Page FaxPage(uint32_t width, uint32_t height, Bytes bits) {
  Page p;
  p.width = width;
  p.height = height;
  p.samplesPerPixel = 1;
  p.bitsPerSample = 1;
  p.photometric = PHOTOMETRIC_MINISWHITE;
  p.compression = COMPRESSION_CCITTFAX4;
  p.samples = std::move(bits);
  return p;
}

// The grey levels of a fax page's bits: 0 for black, 255 for white.
Bytes FaxGreys(const Bytes& bits, uint32_t width, uint32_t height) {
  const size_t rowBytes = (size_t{width} + 7) / 8;
  Bytes greys(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      greys[size_t{y} * width + x] = (bits[y * rowBytes + x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
  return greys;
}

// The picture is decoded a band of rows at a time, never into a raster of
// the whole: in every layout, the pixels are those libtiff's own
// TIFFReadRGBAImage gives of the whole picture, the bands' edges included.
TEST_F(TiffReaderTest, BandsGiveWhatLibtiffGivesOfTheWhole) {
  // 300 pixels a row make bands of about 3500 rows.
  constexpr uint32_t kWidth = 300;
  constexpr uint32_t kHeight = 4000;
  auto rgb = [](uint32_t rowsPerStrip) {
    Page p = RgbPage(kWidth, kHeight);
    p.rowsPerStrip = rowsPerStrip;
    return p;
  };
  Page deflated = rgb(7);
  deflated.compression = COMPRESSION_ADOBE_DEFLATE;
  Page tiled = rgb(0);
  tiled.tileSide = 64;
  Page planes = rgb(5);
  planes.separatePlanes = true;
  Page alpha = rgb(0);
  alpha.samplesPerPixel = 4;
  alpha.extraSample = EXTRASAMPLE_UNASSALPHA;
  alpha.samples = Pattern(kWidth, kHeight, 4);
  Page grey = rgb(0);
  grey.samplesPerPixel = 1;
  grey.photometric = PHOTOMETRIC_MINISBLACK;
  grey.samples = Pattern(kWidth, kHeight, 1);
  Page jpeg = rgb(16);
  jpeg.photometric = PHOTOMETRIC_YCBCR;
  jpeg.compression = COMPRESSION_JPEG;
  const Page fax = FaxPage(kWidth, kHeight, WrittenPage(kWidth, kHeight));
  struct Case {
    const char* label;
    Page page;
  };
  const Case cases[] = {
      {"one strip, read row by row", rgb(0)},
      {"strips of 7 rows", rgb(7)},
      {"deflate in strips of 7 rows", deflated},
      {"tiles of 64 x 64, a row of tiles at a time", tiled},
      {"separate planes, whole strips at a time", planes},
      {"unassociated alpha", alpha},
      {"grey", grey},
      {"JPEG in YCbCr, turned into RGB by libjpeg", jpeg},
      {"Group 4 in one strip", fax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = folder_.File("picture.tif");
    if (c.page.compression == COMPRESSION_JPEG) {
      // libjpeg takes RGB rows and stores them as subsampled YCbCr.
      TIFF* tiff = TIFFOpen(path.c_str(), "w");
      ASSERT_NE(tiff, nullptr);
      TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
      TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
      TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
      TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
      TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
      TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
      TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, c.page.rowsPerStrip);
      bool ok = true;
      for (uint32_t y = 0; y < kHeight; ++y)
        ok = ok && TIFFWriteScanline(tiff, const_cast<uint8_t*>(&c.page.samples[y * kWidth * 3]), y,
                                     0) >= 0;
      TIFFClose(tiff);
      ASSERT_TRUE(ok);
    } else {
      path = Write({c.page});
    }
    std::vector<uint32_t> whole(size_t{kWidth} * kHeight);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    const int read =
        TIFFReadRGBAImageOriented(tiff, kWidth, kHeight, whole.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(tiff);
    ASSERT_EQ(read, 1);
    DecodedImage image;
    TiffReader reader;
    ASSERT_EQ(reader.Open(path, image), 1);
    ASSERT_EQ(reader.Read(), 1);
    const int channels = image.BitsPerPixel() == 8 ? 1 : 3;
    Bytes expected;
    for (uint32_t word : whole) {
      expected.push_back(static_cast<uint8_t>(TIFFGetR(word)));
      if (channels == 1) continue;
      expected.push_back(static_cast<uint8_t>(TIFFGetG(word)));
      expected.push_back(static_cast<uint8_t>(TIFFGetB(word)));
    }
    EXPECT_EQ(PixelBytes(image), expected);
  }
}

// A file whose strips cannot hold the picture it declares is declined
// before anything is allocated: uncompressed data must hold every sample,
// PackBits, LZW and deflate their most. CCITT fax codes a blank page in a
// bit a row, so past a picture of 32 MB it must hold what deflate could:
// a blank page of 20000 x 20000 in 2.6 KB is declined, a page of writing
// and a blank A4 page at 600 dpi are read.
TEST_F(TiffReaderTest, WhatTheDataCanHold) {
  const Bytes written8000 = WrittenPage(8000, 8000);
  const Bytes writtenA4 = WrittenPage(4960, 7016);
  Bytes wholeGreys(1200);
  for (size_t i = 0; i < wholeGreys.size(); ++i) wholeGreys[i] = static_cast<uint8_t>(i * 7);
  Page deflated;
  deflated.width = 4000;
  deflated.height = 3000;
  deflated.compression = COMPRESSION_ADOBE_DEFLATE;
  deflated.headerOnly = true;
  struct Case {
    const char* label;
    std::string path;
    int opened;
    Bytes greys;  // what Read gives, when it is to be read
  };
  auto save = [this](const std::string& name, const Bytes& bytes) {
    const std::string path = folder_.File(name);
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    return path;
  };
  auto write = [this](const std::string& name, const Page& page) {
    const std::string path = folder_.File(name);
    EXPECT_TRUE(WriteTiff(path, {page}));
    return path;
  };
  const Case cases[] = {
      {"blank Group 4 page of 20000 x 20000",
       save("blank20000.tif", test::BlankFaxPage(20000, 20000)),
       0,
       {}},
      {"blank Group 4 page of 8000 x 8000",
       save("blank8000.tif", test::BlankFaxPage(8000, 8000)),
       0,
       {}},
      {"blank Group 4 page of A4 at 600 dpi", save("blankA4.tif", test::BlankFaxPage(4960, 7016)),
       1, Bytes(size_t{4960} * 7016, 255)},
      {"written Group 4 page of 8000 x 8000",
       write("written8000.tif", FaxPage(8000, 8000, written8000)), 1,
       FaxGreys(written8000, 8000, 8000)},
      {"written Group 4 page of A4 at 600 dpi",
       write("writtenA4.tif", FaxPage(4960, 7016, writtenA4)), 1, FaxGreys(writtenA4, 4960, 7016)},
      {"written Group 4 page of 20000 x 20000",
       write("written20000.tif", FaxPage(20000, 20000, WrittenPage(20000, 20000))),
       1,
       {}},
      {"header of 32000 x 32000 whose strip is missing",
       save("missing.tif", test::TiffWithItsStripCut(32000, 32000, 0)),
       0,
       {}},
      {"uncompressed strip cut short",
       save("cut.tif", test::TiffWithItsStripCut(40, 30, 1100)),
       0,
       {}},
      {"uncompressed strip whole", save("whole.tif", test::TiffWithItsStripCut(40, 30, 1200)), 1,
       wholeGreys},
      {"a byte of deflate for 4000 x 3000", write("deflate.tif", deflated), 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DecodedImage image;
    TiffReader reader;
    ASSERT_EQ(reader.Open(c.path, image), c.opened);
    if (!c.opened) {
      EXPECT_EQ(reader.Detail().reason, ConvertReason::kImplausibleSize);
      EXPECT_GT(reader.Detail().width, 0);
      EXPECT_EQ(reader.Read(), 0);
      EXPECT_EQ(image.Width(), 0);
      continue;
    }
    if (c.greys.empty()) continue;
    ASSERT_EQ(reader.Read(), 1);
    EXPECT_TRUE(PixelBytes(image) == c.greys);
  }
}

// JPEG holds at most 65500 pixels a side: a longer picture is refused when
// its header is read, with the size it would have in the JPEG.
TEST_F(TiffReaderTest, SidesPastWhatJpegHolds) {
  struct Case {
    const char* label;
    uint32_t width;
    uint32_t height;
    uint16_t orientation;
    bool turnsUpright;
    int opened;
    int64_t jpegWidth;
    int64_t jpegHeight;
  };
  const Case cases[] = {
      {"70000 wide", 70000, 8, 0, true, 0, 70000, 8},
      {"70000 wide, turned to stand upright", 70000, 8, ORIENTATION_LEFTBOT, true, 0, 8, 70000},
      {"70000 wide, kept as stored", 70000, 8, ORIENTATION_LEFTBOT, false, 0, 70000, 8},
      {"65501 high", 8, 65501, 0, true, 0, 8, 65501},
      {"65500 wide", 65500, 8, ORIENTATION_LEFTBOT, true, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Page p = FaxPage(c.width, c.height, Bytes((size_t{c.width} + 7) / 8 * c.height, 0));
    p.orientation = c.orientation;
    DecodedImage image;
    image.LimitSides(65500, c.turnsUpright);
    TiffReader reader;
    ASSERT_EQ(reader.Open(Write({p}), image), c.opened);
    if (c.opened) continue;
    EXPECT_EQ(reader.Detail().reason, ConvertReason::kTooLargeForJpeg);
    EXPECT_EQ(reader.Detail().width, c.jpegWidth);
    EXPECT_EQ(reader.Detail().height, c.jpegHeight);
  }
}

TEST_F(TiffReaderTest, NonTiffFilesAreDeclinedWithoutAWord) {
  const std::string good = Write({RgbPage(4, 4)});
  Bytes truncated = test::ReadFileBytes(good);
  truncated.resize(6);
  struct Case {
    const char* label;
    Bytes bytes;
  };
  const Case cases[] = {
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}},
      {"PNG signature", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}},
      {"TIFF header without a directory", truncated},
      {"byte-order mark with a bad version", Bytes{'I', 'I', 41, 0, 8, 0, 0, 0}},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = folder_.File("not.tif");
    ASSERT_TRUE(WriteFileBytes(path, c.bytes));
    DecodedImage image;
    TiffReader reader;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(reader.Open(path, image), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

}  // namespace
}  // namespace dropshrink
