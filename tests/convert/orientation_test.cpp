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
using test::PixelBytes;

// A 3 x 2 picture turned every way, as the EXIF standard draws them:
//   1 2 3
//   4 5 6
TEST(UprightRowsTest, EveryOrientationAndDepth) {
  struct Row {
    int orientation;
    int width, height;
    Bytes order;  // which source pixel lands where, top row first
  } rows[] = {
      {2, 3, 2, {3, 2, 1, 6, 5, 4}}, {3, 3, 2, {6, 5, 4, 3, 2, 1}}, {4, 3, 2, {4, 5, 6, 1, 2, 3}},
      {5, 2, 3, {1, 4, 2, 5, 3, 6}}, {6, 2, 3, {4, 1, 5, 2, 6, 3}}, {7, 2, 3, {6, 3, 5, 2, 4, 1}},
      {8, 2, 3, {3, 6, 2, 5, 1, 4}},
  };
  for (uint32_t bits : {8u, 24u, 32u}) {
    const size_t bytes = bits / 8;
    test::ScopedTempDir temp;
    DecodedImage source;
    ASSERT_TRUE(source.Allocate(3, 2, bits, 0));
    // Each byte of pixel n holds 10 n + its position in the pixel.
    for (size_t n = 0; n < 6; ++n)
      for (size_t b = 0; b < bytes; ++b)
        source.Pixels()[n * bytes + b] = static_cast<uint8_t>(10 * (n + 1) + b);
    for (const Row& row : rows) {
      const std::string label =
          std::to_string(bits) + "-bit, orientation " + std::to_string(row.orientation);
      UprightRows turned;
      ASSERT_TRUE(turned.Prepare(source, row.orientation)) << label;
      EXPECT_EQ(row.width, turned.Width()) << label;
      EXPECT_EQ(row.height, turned.Height()) << label;
      Bytes expected, got;
      for (uint8_t n : row.order)
        for (size_t b = 0; b < bytes; ++b) expected.push_back(static_cast<uint8_t>(10 * n + b));
      // Asked for last row first, as a second pass would.
      for (int y = row.height - 1; y >= 0; --y) {
        const uint8_t* r = turned.Row(y);
        got.insert(got.begin(), r, r + row.width * bytes);
      }
      EXPECT_EQ(expected, got) << label;
      EXPECT_EQ(nullptr, turned.Row(row.height)) << label;
    }
    UprightRows untouched;
    DecodedImage empty;
    EXPECT_FALSE(untouched.Prepare(source, 1));
    EXPECT_FALSE(untouched.Prepare(source, 9));
    EXPECT_FALSE(untouched.Prepare(empty, 6));
  }
}

// Pictures larger than the bands and tiles rows are made in: every pixel
// lands where the orientation puts it, whichever order rows are asked in.
TEST(UprightRowsTest, AcrossBandsAndTiles) {
  test::ScopedTempDir temp;
  const int width = 150, height = 97;
  DecodedImage source;
  ASSERT_TRUE(source.Allocate(width, height, 32, 0));
  auto value = [](int x, int y) { return static_cast<uint32_t>(y * 1000 + x); };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint32_t v = value(x, y);
      std::memcpy(source.Row(y) + 4 * x, &v, 4);
    }
  for (int orientation = 2; orientation <= 8; ++orientation) {
    UprightRows turned;
    ASSERT_TRUE(turned.Prepare(source, orientation));
    const bool transposed = orientation >= 5;
    for (int y : {0, 63, 64, 65, turned.Height() - 1, 1, 130}) {
      if (y >= turned.Height()) continue;
      const uint8_t* row = turned.Row(y);
      for (int x = 0; x < turned.Width(); ++x) {
        // Where upright pixel (x, y) comes from.
        int sx = transposed ? y : x, sy = transposed ? x : y;
        if (orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8)
          sx = width - 1 - sx;
        if (orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7)
          sy = height - 1 - sy;
        uint32_t got;
        std::memcpy(&got, row + 4 * x, 4);
        ASSERT_EQ(value(sx, sy), got) << "orientation " << orientation << " at " << x << ", " << y;
      }
    }
  }
}

class OrientationTest : public test::EngineTest {};

// JPEG's APP1 in either byte order and TIFF's own tag reach the image, and
// a conversion turns the picture unless asked to keep it as stored. Made
// by code, so the Win32 build checks its readers too.
TEST_F(OrientationTest, ReadersFindTheTagAndConversionsTurnThePicture) {
  const test::RawImage pattern = test::MakePattern(5, 3, 3);
  auto jpeg = [&](int orientation, bool bigEndian) {
    test::JpegOptions options;
    options.exif = ExifWithOrientation(orientation, bigEndian, true);
    const std::string path = File("o" + std::to_string(orientation) + ".jpg");
    EXPECT_TRUE(test::WriteJpeg(path, pattern, options));
    return path;
  };
  auto tiff = [&](int orientation) {
    const std::string path = File("o" + std::to_string(orientation) + ".tif");
    TIFF* file = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(nullptr, file);
    if (!file) return path;
    TIFFSetField(file, TIFFTAG_IMAGEWIDTH, 5);
    TIFFSetField(file, TIFFTAG_IMAGELENGTH, 3);
    TIFFSetField(file, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(file, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(file, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(file, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(file, TIFFTAG_ROWSPERSTRIP, 3);
    TIFFSetField(file, TIFFTAG_ORIENTATION, orientation);
    Bytes samples = pattern.samples;
    TIFFWriteEncodedStrip(file, 0, samples.data(), static_cast<tmsize_t>(samples.size()));
    TIFFClose(file);
    return path;
  };
  struct Row {
    const char* label;
    std::string path;
    int orientation;
  } rows[] = {
      {"JPEG, little-endian EXIF", jpeg(6, false), 6},
      {"JPEG, big-endian EXIF", jpeg(8, true), 8},
      {"JPEG, mirrored", jpeg(2, true), 2},
      {"TIFF, transposed", tiff(5), 5},
      {"TIFF, transversed", tiff(7), 7},
      {"TIFF, turned half round", tiff(3), 3},
  };
  for (const Row& row : rows) {
    DecodedImage stored;
    ASSERT_EQ(kConverted, DecodeImageFile(row.path, stored)) << row.label;
    EXPECT_EQ(row.orientation, stored.Orientation()) << row.label;
    // TIFF gives the pixels as stored, whatever its tag says.
    if (row.path.find(".tif") != std::string::npos) {
      EXPECT_EQ(pattern.samples, PixelBytes(stored)) << row.label;
    }
    const bool quarter = row.orientation >= 5;
    const std::string out = File("out.jpg");
    ConvertOptions options;
    ASSERT_EQ(kConverted, ConvertToJpeg(row.path.c_str(), out.c_str(), options)) << row.label;
    EXPECT_EQ(quarter ? 3 : 5, test::ReadJpeg(out).width) << row.label;
    options.keepOrientation = true;
    ASSERT_EQ(kConverted, ConvertToJpeg(row.path.c_str(), out.c_str(), options)) << row.label;
    EXPECT_EQ(5, test::ReadJpeg(out).width) << row.label;
  }
}

}  // namespace
}  // namespace dropshrink

#ifndef _WIN32
namespace dropshrink {
namespace {

using test::kImageMagick;
const char* const kOrientNames[] = {"", "TopLeft", "TopRight", "BottomRight", "BottomLeft",
                                    "LeftTop", "RightTop", "RightBottom", "LeftBottom"};

bool HaveOracles() {
  return test::HaveCommand("djpeg") && test::HaveCommand("cjpeg") &&
         test::HaveCommand("exiftool") && test::HaveCommand(kImageMagick) &&
         test::HaveCommand("pngtopnm") && test::HaveCommand("dwebp") &&
         test::HaveCommand("cwebp");
}

// Orientations 2 to 8 in each container that carries one, tagged by
// exiftool (both EXIF byte orders) or libtiff: with libjpeg-turbo's
// encoder, our bytes equal cjpeg's of the pixels the format's own decoder
// gives, turned by ImageMagick. jpegli is given the same rows.
TEST(OrientationOracleTest, TurnedAsImageMagickTurnsThem) {
  if (!HaveOracles())
    GTEST_SKIP() << "djpeg, cjpeg, exiftool, ImageMagick, netpbm or cwebp/dwebp missing";
  test::ScopedTempDir temp;
  test::TempFolder folder;
  auto file = [&](const std::string& name) { return "'" + folder.File(name) + "'"; };
  // Larger than the tiles the picture is turned in, both ways.
  test::RunTool(std::string(kImageMagick) + " -size 150x97 -seed 7 plasma:fractal -depth 8 " +
                file("pixels.ppm"));
  test::RunTool("cjpeg -quality 92 " + file("pixels.ppm") + " > " + file("source.jpg"));
  test::RunTool(std::string(kImageMagick) + " " + file("pixels.ppm") + " " + file("source.png"));
  test::RunTool("cwebp -quiet -lossless " + file("source.png") + " -o " + file("source.webp"));
  test::RunTool(std::string(kImageMagick) + " " + file("pixels.ppm") + " -compress lzw " +
                file("source.tif"));
  struct Format {
    const char* name;
    const char* decode;  // the format's own decoder, to PNM on stdout
    const char* byteOrder;
    std::vector<int> orientations;
  } formats[] = {
      {"jpg", "djpeg -rgb", "II", {2, 3, 4, 5, 6, 7, 8}},
      {"jpg", "djpeg -rgb", "MM", {2, 3, 4, 5, 6, 7, 8}},
      {"png", "pngtopnm", "MM", {6, 7}},
      {"webp", "dwebp -quiet -ppm -o -", "II", {8, 5}},
      // The TIFF's own Orientation tag, which exiftool writes in IFD0.
      {"tif", "tifftopnm", "II", {5, 6, 7, 8}},
  };
  for (const Format& format : formats) {
    const std::string source = file("source." + std::string(format.name));
    for (int orientation : format.orientations) {
      const std::string label = std::string(format.name) + " " + format.byteOrder +
                                " orientation " + std::to_string(orientation);
      const std::string tagged = folder.File("tagged." + std::string(format.name));
      test::RunTool("cp " + source + " '" + tagged + "'");
      test::RunTool("exiftool -q -q -overwrite_original -ExifByteOrder=" +
                    std::string(format.byteOrder) + " -Orientation#=" +
                    std::to_string(orientation) + " '" + tagged + "'");
      const std::string ours = folder.File("ours.jpg");
      ASSERT_EQ(kConverted, ConvertToJpeg(tagged.c_str(), ours.c_str(), LibjpegTurboOptions()))
          << label;
      const std::string theirs = folder.File("theirs.jpg");
      test::RunTool(std::string(format.decode) + " " + source + " | " + kImageMagick +
                    " ppm:- -orient " + kOrientNames[orientation] +
                    " -auto-orient ppm:- | cjpeg -quality 75 -optimize > '" + theirs + "'");
      EXPECT_EQ(test::ReadFileBytes(theirs), test::ReadFileBytes(ours)) << label;
      if (orientation != format.orientations.front()) continue;
      // Kept as stored, it is today's conversion of the untagged file.
      ConvertOptions keep = LibjpegTurboOptions();
      keep.keepOrientation = true;
      ASSERT_EQ(kConverted, ConvertToJpeg(tagged.c_str(), ours.c_str(), keep)) << label;
      test::RunTool(std::string(format.decode) + " " + source + " | cjpeg -quality 75 -optimize > '" +
                    theirs + "'");
      EXPECT_EQ(test::ReadFileBytes(theirs), test::ReadFileBytes(ours)) << label << ", kept";
    }
  }
  EXPECT_TRUE(temp.PixelFiles().empty());
}

}  // namespace
}  // namespace dropshrink
#endif
