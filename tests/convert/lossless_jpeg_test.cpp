#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/encode/lossless_jpeg.h"
#include "convert/encode/memory_sink.h"
#include "convert/test_support.h"

namespace dropshrink {
namespace {

using test::Bytes;
using test::JpegOptions;
using test::MakePattern;
using test::RawImage;
using test::ReadFileBytes;
using LosslessJpegTest = test::EngineTest;

// The markers of a JPEG file up to and including its first scan header.
std::vector<int> MarkersOf(const Bytes& jpeg) {
  std::vector<int> markers;
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const int marker = jpeg[at + 1];
    markers.push_back(marker);
    if (marker == 0xDA) break;
    at += 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
  }
  return markers;
}

// Nothing but the JFIF header, tables, the frame of `frame` (0xC0 baseline,
// 0xC2 progressive) and Huffman tables before the first scan.
void ExpectPlainLayout(const Bytes& jpeg, int frame, const std::string& label) {
  const std::vector<int> markers = MarkersOf(jpeg);
  ASSERT_FALSE(markers.empty()) << label;
  EXPECT_EQ(0xE0, markers.front()) << label << ": the JFIF header first";
  bool sawFrame = false;
  for (size_t i = 1; i < markers.size(); ++i) {
    const int marker = markers[i];
    EXPECT_TRUE(marker == 0xDB || marker == 0xC4 || marker == 0xDA || marker == frame)
        << label << ": marker 0x" << std::hex << marker;
    sawFrame = sawFrame || marker == frame;
  }
  EXPECT_TRUE(sawFrame) << label;
  EXPECT_EQ(0xDA, markers.back()) << label;
}

// A smooth picture: a JPEG of it is small, and cheap to make again.
RawImage Gradient(int width, int height, int components) {
  RawImage image;
  image.width = width;
  image.height = height;
  image.components = components;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c)
        image.samples.push_back(static_cast<uint8_t>(40 + (x * 2 + y + c * 30) % 160));
  return image;
}

JpegOptions Quality(int quality) {
  JpegOptions options;
  options.quality = quality;
  options.optimizeCoding = true;
  return options;
}

JpegOptions Oriented(int quality, int orientation) {
  JpegOptions options = Quality(quality);
  options.exif = test::ExifWithOrientation(orientation, orientation % 2 == 0, true);
  return options;
}

// A JPEG at or below the quality asked for is written again losslessly and
// is never larger, in any layout libjpeg writes; its metadata is dropped.
// An arithmetic-coded one, which few decoders read (no browser does), is
// written with Huffman tables: its pixels stay, its size may grow.
TEST_F(LosslessJpegTest, SmallJpegsNeverGrow) {
  const RawImage colour = MakePattern(333, 222, 3), grey = MakePattern(333, 222, 1);
  JpegOptions progressive = Quality(60), full = Quality(60), arithmetic = Quality(60),
              plain = Quality(60), profiled = Quality(60);
  progressive.progressive = true;
  full.fullChroma = true;
  arithmetic.arithmetic = true;
  arithmetic.optimizeCoding = false;
  plain.optimizeCoding = false;
  profiled.iccProfile = test::SrgbProfile();
  struct Row {
    const char* label;
    const RawImage& image;
    JpegOptions options;
    int frame;
    bool smaller;
  } rows[] = {
      {"q60, optimal tables", colour, Quality(60), 0xC0, true},
      {"q60, standard tables", colour, plain, 0xC0, true},
      {"q60 4:4:4", colour, full, 0xC0, true},
      {"q60 grey", grey, Quality(60), 0xC0, true},
      {"q60 progressive", colour, progressive, 0xC2, true},
      {"q60 arithmetic", colour, arithmetic, 0xC0, false},
      {"q60 with an sRGB profile", colour, profiled, 0xC0, true},
      {"q60 with EXIF, orientation 1", colour, Oriented(60, 1), 0xC0, true},
      {"q75 at q 75", colour, Quality(75), 0xC0, true},
  };
  for (const Row& row : rows) {
    const std::string source = File("source.jpg"), target = File("target.jpg");
    ASSERT_TRUE(test::WriteJpeg(source, row.image, row.options)) << row.label;
    ConvertDetail detail;
    ASSERT_EQ(kConverted, ConvertToJpeg(source.c_str(), target.c_str(), ConvertOptions(), &detail))
        << row.label;
    EXPECT_TRUE(detail.lossless) << row.label;
    const Bytes written = ReadFileBytes(target);
    if (row.smaller) {
      EXPECT_LE(written.size(), ReadFileBytes(source).size()) << row.label;
    }
    ExpectPlainLayout(written, row.frame, row.label);
    // Its very pixels.
    const RawImage before = test::ReadJpeg(source), after = test::ReadJpeg(target);
    EXPECT_EQ(before.samples, after.samples) << row.label;
  }
}

// A source above the quality asked for whose re-encoded file would be
// larger (a small grey picture, which the default output makes colour) is
// written losslessly instead.
TEST_F(LosslessJpegTest, AReEncodeLargerThanTheSourceGivesWayToIt) {
  const std::string source = File("grey.jpg"), target = File("target.jpg");
  ASSERT_TRUE(test::WriteJpeg(source, Gradient(64, 48, 1), Quality(90)));
  ConvertDetail detail;
  ASSERT_EQ(kConverted, ConvertToJpeg(source.c_str(), target.c_str(), ConvertOptions(), &detail));
  EXPECT_TRUE(detail.lossless);
  EXPECT_LE(ReadFileBytes(target).size(), ReadFileBytes(source).size());
  EXPECT_EQ(test::ReadJpeg(source).samples, test::ReadJpeg(target).samples);
  // Above the quality asked for and smaller re-encoded: re-encoded.
  ASSERT_TRUE(test::WriteJpeg(source, MakePattern(333, 222, 3), Quality(90)));
  ASSERT_EQ(kConverted, ConvertToJpeg(source.c_str(), target.c_str(), ConvertOptions(), &detail));
  EXPECT_FALSE(detail.lossless);
  EXPECT_LT(ReadFileBytes(target).size(), ReadFileBytes(source).size());
}

// What the lossless path does not take is decoded and re-encoded: colours
// to convert, a turn that would cut partial blocks off an edge, options
// that ask for new pixels, libjpeg-turbo's encoder, damaged data.
TEST_F(LosslessJpegTest, WhatIsReEncoded) {
  const RawImage colour = MakePattern(50, 30, 3), inks = MakePattern(50, 30, 4);
  JpegOptions adobe = Quality(60), cmyk = Quality(60);
  adobe.iccProfile = test::AdobeRgbProfile();
  ConvertOptions smoothing, turbo = LibjpegTurboOptions(), off;
  smoothing.smoothing = 10;
  off.losslessJpeg = false;
  struct Row {
    const char* label;
    const RawImage& image;
    JpegOptions options;
    ConvertOptions convert;
    bool lossless;
    int width, height;
  } rows[] = {
      {"Adobe RGB", colour, adobe, {}, false, 50, 30},
      {"CMYK", inks, cmyk, {}, false, 50, 30},
      // 30 rows are not whole blocks of 16: a quarter turn right would
      // move the partial ones to the left edge.
      {"orientation 6, 30 rows", colour, Oriented(60, 6), {}, false, 30, 50},
      {"orientation 2, 50 columns", colour, Oriented(60, 2), {}, false, 50, 30},
      {"orientation 4, 30 rows", colour, Oriented(60, 4), {}, false, 50, 30},
      // A transpose keeps every partial block on the edges it had.
      {"orientation 5, always lossless", colour, Oriented(60, 5), {}, true, 30, 50},
      {"smoothing", colour, Quality(60), smoothing, false, 50, 30},
      {"libjpeg-turbo", colour, Quality(60), turbo, false, 50, 30},
      {"lossless path off", colour, Quality(60), off, false, 50, 30},
  };
  for (const Row& row : rows) {
    const std::string source = File("source.jpg"), target = File("target.jpg");
    ASSERT_TRUE(test::WriteJpeg(source, row.image, row.options)) << row.label;
    ConvertDetail detail;
    ASSERT_EQ(kConverted, ConvertToJpeg(source.c_str(), target.c_str(), row.convert, &detail))
        << row.label;
    EXPECT_EQ(row.lossless, detail.lossless) << row.label;
    const RawImage written = test::ReadJpeg(target);
    EXPECT_EQ(row.width, written.width) << row.label;
    EXPECT_EQ(row.height, written.height) << row.label;
    EXPECT_EQ(3, written.components) << row.label;
  }
  // Cut short: decoded, its missing part grey, as ever.
  const std::string source = File("cut.jpg"), target = File("target.jpg");
  ASSERT_TRUE(test::WriteJpeg(source, MakePattern(333, 222, 3), Quality(60)));
  Bytes cut = ReadFileBytes(source);
  cut.resize(cut.size() / 2);
  ASSERT_TRUE(test::WriteFileBytes(source, cut));
  ConvertDetail detail;
  ASSERT_EQ(kConverted, ConvertToJpeg(source.c_str(), target.c_str(), ConvertOptions(), &detail));
  EXPECT_FALSE(detail.lossless);
  EXPECT_EQ(ConvertReason::kSourceTruncated, detail.reason);
}

// The options the lossless path follows: grey keeps the luminance alone,
// progressive writes progressive scans, a kept orientation no turn.
TEST_F(LosslessJpegTest, OptionsTheLosslessPathFollows) {
  const RawImage colour = MakePattern(48, 32, 3);
  ConvertOptions grey, progressive, keep;
  grey.greyscale = true;
  progressive.progressive = true;
  keep.keepOrientation = true;
  struct Row {
    const char* label;
    JpegOptions options;
    ConvertOptions convert;
    int components, width, frame;
  } rows[] = {
      {"grey", Quality(60), grey, 1, 48, 0xC0},
      {"progressive", Quality(60), progressive, 3, 48, 0xC2},
      {"orientation 6 kept", Oriented(60, 6), keep, 3, 48, 0xC0},
      {"orientation 6 turned", Oriented(60, 6), {}, 3, 32, 0xC0},
  };
  for (const Row& row : rows) {
    const std::string source = File("source.jpg"), target = File("target.jpg");
    ASSERT_TRUE(test::WriteJpeg(source, colour, row.options)) << row.label;
    ConvertDetail detail;
    ASSERT_EQ(kConverted, ConvertToJpeg(source.c_str(), target.c_str(), row.convert, &detail))
        << row.label;
    EXPECT_TRUE(detail.lossless) << row.label;
    const RawImage written = test::ReadJpeg(target);
    EXPECT_EQ(row.components, written.components) << row.label;
    EXPECT_EQ(row.width, written.width) << row.label;
    ExpectPlainLayout(ReadFileBytes(target), row.frame, row.label);
  }
}

// WriteLossless on bytes it must not take: nothing written, nothing
// allocated for a picture the bytes cannot hold.
TEST(LosslessJpegWriteTest, RefusesWhatItCannotWriteLosslessly) {
  test::ScopedTempDir temp;
  test::TempFolder folder;
  const std::string path = folder.File("s.jpg");
  ASSERT_TRUE(test::WriteJpeg(path, MakePattern(64, 48, 4), Quality(60)));
  const Bytes cmyk = ReadFileBytes(path);
  ASSERT_TRUE(test::WriteJpeg(path, MakePattern(64, 48, 3), Quality(60)));
  const Bytes colour = ReadFileBytes(path);
  Bytes cut(colour.begin(), colour.begin() + colour.size() / 2);
  struct Row {
    const char* label;
    Bytes bytes;
  } rows[] = {
      {"no JPEG", {0x89, 'P', 'N', 'G', 0, 0, 0, 0}},
      {"empty", {}},
      {"CMYK", cmyk},
      {"cut short", cut},
      {"headers declaring 22400 x 22400", test::JpegHeadersDeclaring(22400, 22400)},
  };
  for (const Row& row : rows) {
    MemorySink out;
    ConvertDetail why;
    EXPECT_EQ(LosslessResult::kRefused,
              WriteLossless(row.bytes.data(), row.bytes.size(), LosslessRequest(), &out, &why))
        << row.label;
    EXPECT_EQ(ConvertReason::kNone, why.reason) << row.label;
  }
  MemorySink out;
  ConvertDetail why;
  EXPECT_EQ(LosslessResult::kWritten,
            WriteLossless(colour.data(), colour.size(), LosslessRequest(), &out, &why));
  EXPECT_GT(out.Size(), 0u);
}

}  // namespace
}  // namespace dropshrink

#ifndef _WIN32
namespace dropshrink {
namespace {

// libjpeg-turbo's own jpegtran turns a JPEG's blocks as the lossless path
// must: djpeg shows our output exactly as it shows jpegtran's, for every
// orientation, in 4:2:0, 4:4:4 and grey, at sizes of whole blocks and
// (for a transpose, always lossless) of partial ones.
TEST(LosslessJpegOracleTest, PixelsAreThoseJpegtranTurns) {
  if (!test::HaveCommand("djpeg") || !test::HaveCommand("jpegtran"))
    GTEST_SKIP() << "djpeg/jpegtran (libjpeg-turbo-progs) not installed";
  test::ScopedTempDir temp;
  test::TempFolder folder;
  const char* const turns[] = {"",           "",           "-flip horizontal", "-rotate 180",
                               "-flip vertical", "-transpose", "-rotate 90",  "-transverse",
                               "-rotate 270"};
  JpegOptions full = Quality(60);
  full.fullChroma = true;
  struct Shape {
    const char* label;
    RawImage image;
    JpegOptions options;
    std::vector<int> orientations;
  } shapes[] = {
      {"4:2:0 48 x 32", MakePattern(48, 32, 3), Quality(60), {1, 2, 3, 4, 5, 6, 7, 8}},
      {"4:4:4 40 x 24", MakePattern(40, 24, 3), full, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"grey 40 x 24", MakePattern(40, 24, 1), Quality(60), {1, 2, 3, 4, 5, 6, 7, 8}},
      {"4:2:0 50 x 30", MakePattern(50, 30, 3), Quality(60), {1, 5}},
  };
  auto quoted = [&](const std::string& name) { return "'" + folder.File(name) + "'"; };
  for (const Shape& shape : shapes) {
    for (int orientation : shape.orientations) {
      const std::string label = std::string(shape.label) + ", orientation " +
                                std::to_string(orientation);
      const std::string plain = folder.File("plain.jpg"), tagged = folder.File("tagged.jpg"),
                        target = folder.File("target.jpg");
      ASSERT_TRUE(test::WriteJpeg(plain, shape.image, shape.options)) << label;
      JpegOptions options = shape.options;
      options.exif = test::ExifWithOrientation(orientation, true, true);
      ASSERT_TRUE(test::WriteJpeg(tagged, shape.image, options)) << label;
      ConvertDetail detail;
      ASSERT_EQ(kConverted,
                ConvertToJpeg(tagged.c_str(), target.c_str(), ConvertOptions(), &detail))
          << label;
      EXPECT_TRUE(detail.lossless) << label;
      test::RunTool("djpeg " + quoted("target.jpg") + " > " + quoted("ours.pnm") +
                    " && jpegtran -perfect " + turns[orientation] + " " + quoted("plain.jpg") +
                    " | djpeg > " + quoted("theirs.pnm"));
      EXPECT_EQ(ReadFileBytes(folder.File("theirs.pnm")), ReadFileBytes(folder.File("ours.pnm")))
          << label;
    }
  }
  EXPECT_TRUE(temp.PixelFiles().empty());
}

}  // namespace
}  // namespace dropshrink
#endif
