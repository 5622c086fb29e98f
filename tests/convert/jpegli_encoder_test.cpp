#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/encode/jpeg_writer.h"
#include "convert/encode/jpegli_encoder.h"
#include "convert/encode/memory_sink.h"
#include "convert/image/decoded_image.h"
#include "convert/test_support.h"

namespace dropshrink {
namespace {

using test::Bytes;
using test::MakePattern;
using test::RawImage;
using test::ReadFileBytes;

// The marker segments of a JPEG file up to its first scan, each as its
// marker and payload.
struct Segment {
  int marker;
  Bytes payload;
};
std::vector<Segment> SegmentsOf(const Bytes& jpeg) {
  std::vector<Segment> segments;
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const size_t length = size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (at + 2 + length > jpeg.size()) break;
    segments.push_back({jpeg[at + 1], Bytes(jpeg.begin() + at + 4, jpeg.begin() + at + 2 + length)});
    if (jpeg[at + 1] == 0xDA) break;
    at += 2 + length;
  }
  return segments;
}

void Fill(const RawImage& raw, DecodedImage* image) {
  ASSERT_TRUE(image->Allocate(raw.width, raw.height, raw.components == 1 ? 8 : 24, 0));
  std::copy(raw.samples.begin(), raw.samples.end(), image->Pixels());
}

// The program's table is the calibration's, entry for entry.
TEST(JpegliEncoderTest, DistancesAreTheCalibrations) {
  std::ifstream table(std::string(DROPSHRINK_TEST_DATA) + "/../../bench/jpegli-quality.tsv");
  ASSERT_TRUE(table.is_open());
  std::string line;
  int rows = 0;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int quality = 0;
    double baseline = 0, progressive = 0;
    ASSERT_TRUE(fields >> quality >> baseline >> progressive) << line;
    EXPECT_NEAR(baseline, JpegliDistance(quality, false), 0.0005) << "q " << quality;
    EXPECT_NEAR(progressive, JpegliDistance(quality, true), 0.0005) << "q " << quality;
    ++rows;
  }
  EXPECT_EQ(100, rows) << "run bench/jpegli-table.sh after a new calibration";
  // A higher quality never looks worse.
  for (int quality = 2; quality <= 100; ++quality)
    EXPECT_LE(JpegliDistance(quality, false), JpegliDistance(quality - 1, false)) << quality;
}

// A size is fitted down to the coarsest tables a baseline file has: every
// entry 255, as libjpeg's at quality 1, in each table jpegli writes.
TEST(JpegliEncoderTest, TheLargestDistanceQuantisesAsCoarselyAsBaselineGoes) {
  test::ScopedTempDir temp;
  test::TempFolder folder;
  for (bool colour : {true, false}) {
    DecodedImage image;
    Fill(MakePattern(32, 32, colour ? 3 : 1), &image);
    EncodeSettings settings;
    settings.colour = colour;
    settings.distance = JpegliLargestDistance();
    ASSERT_EQ(kJpegWritten, WriteJpeg(folder.File("c.jpg"), image, settings));
    int tables = 0;
    for (const Segment& segment : SegmentsOf(ReadFileBytes(folder.File("c.jpg")))) {
      if (segment.marker != 0xDB) continue;
      for (size_t at = 0; at + 65 <= segment.payload.size(); at += 65, ++tables)
        for (size_t k = 1; k <= 64; ++k) ASSERT_EQ(255, segment.payload[at + k]) << colour;
    }
    EXPECT_EQ(colour ? 3 : 1, tables);
  }
}

// What the program promises of every file jpegli writes, read from its
// bytes: the JFIF header first and no other marker but tables, a baseline
// (or progressive) frame of YCbCr with 2 x 2 luminance sampling or one
// grey component, 8-bit quantisation tables, two Huffman tables of each
// kind at most, and optimal ones: the file is smaller than with libjpeg's
// standard tables.
TEST(JpegliEncoderTest, FilesAreBaselineJfifWithOptimalTables) {
  test::ScopedTempDir temp;
  test::TempFolder folder;
  struct Row {
    const char* label;
    RawImage raw;
    bool colour;
    bool progressive;
  } rows[] = {
      {"colour", MakePattern(99, 61, 3), true, false},
      {"grey", MakePattern(99, 61, 1), false, false},
      {"colour picture written grey", MakePattern(40, 40, 3), false, false},
      {"progressive", MakePattern(99, 61, 3), true, true},
      {"one pixel", MakePattern(1, 1, 3), true, false},
  };
  for (const Row& row : rows) {
    DecodedImage image;
    Fill(row.raw, &image);
    EncodeSettings settings;
    settings.colour = row.colour;
    settings.progressive = row.progressive;
    const std::string target = folder.File("j.jpg");
    ASSERT_EQ(kJpegWritten, WriteJpeg(target, image, settings)) << row.label;
    const Bytes bytes = ReadFileBytes(target);
    const std::vector<Segment> segments = SegmentsOf(bytes);
    ASSERT_GE(segments.size(), 4u) << row.label;
    const Bytes jfif = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    EXPECT_EQ(0xE0, segments[0].marker) << row.label;
    EXPECT_EQ(jfif, segments[0].payload) << row.label;
    int huffmanTables[2] = {0, 0};
    bool sawFrame = false;
    for (size_t i = 1; i < segments.size(); ++i) {
      const Segment& segment = segments[i];
      if (segment.marker == 0xDB) {
        // 8-bit tables, 65 bytes each.
        for (size_t at = 0; at < segment.payload.size(); at += 65)
          EXPECT_EQ(0, segment.payload[at] >> 4) << row.label;
      } else if (segment.marker == 0xC4) {
        for (size_t at = 0; at + 17 <= segment.payload.size();) {
          ++huffmanTables[segment.payload[at] >> 4];
          size_t count = 0;
          for (int i = 1; i <= 16; ++i) count += segment.payload[at + i];
          at += 17 + count;
        }
      } else if (segment.marker == (row.progressive ? 0xC2 : 0xC0)) {
        sawFrame = true;
        const Bytes& frame = segment.payload;
        ASSERT_EQ(row.colour ? 3 : 1, frame[5]) << row.label;
        if (row.colour) {
          EXPECT_EQ(0x22, frame[7]) << row.label;
          EXPECT_EQ(0x11, frame[10]) << row.label;
          EXPECT_EQ(0x11, frame[13]) << row.label;
        }
      } else {
        EXPECT_EQ(0xDA, segment.marker) << row.label << ": another marker";
      }
    }
    EXPECT_TRUE(sawFrame) << row.label;
    if (!row.progressive) {
      EXPECT_LE(huffmanTables[0], 2) << row.label;
      EXPECT_LE(huffmanTables[1], 2) << row.label;
    }
    settings.optimizeCoding = false;
    ASSERT_EQ(kJpegWritten, WriteJpeg(folder.File("standard.jpg"), image, settings)) << row.label;
    // Progressive scans have optimal tables whatever is asked.
    if (!row.progressive && row.raw.width > 1) {
      EXPECT_LT(bytes.size(), ReadFileBytes(folder.File("standard.jpg")).size()) << row.label;
    }
  }
  EXPECT_TRUE(temp.PixelFiles().empty());
}

// jpegli is built for one SIMD target, without fused multiply-adds, and
// with SSE arithmetic on i686, so the Win32 program writes the bytes the
// native one writes. These are the native build's; both builds run this.
TEST(JpegliEncoderTest, BothBuildsWriteTheSameBytes) {
  test::ScopedTempDir temp;
  test::TempFolder folder;
  struct Row {
    const char* label;
    RawImage raw;
    int quality;
    bool colour;
    bool progressive;
    int smoothing;
    uint64_t hash;
  } rows[] = {
      {"colour q75", MakePattern(333, 222, 3), 75, true, false, 0, 0xb18de05c24d70260},
      {"colour q30", MakePattern(333, 222, 3), 30, true, false, 0, 0x61e07acc94c6a7cb},
      {"colour q95", MakePattern(333, 222, 3), 95, true, false, 0, 0x162ebc5541f9e5ac},
      {"grey q75", MakePattern(200, 150, 1), 75, false, false, 0, 0x97270c0c4f8fe282},
      {"progressive q75", MakePattern(333, 222, 3), 75, true, true, 0, 0xa24d091539cc1ef3},
      {"smoothing 40", MakePattern(120, 90, 3), 75, true, false, 40, 0x418d8f2a82859ce8},
      {"odd size", MakePattern(17, 3, 3), 75, true, false, 0, 0x97c8d43463cbdb01},
  };
  for (const Row& row : rows) {
    DecodedImage image;
    Fill(row.raw, &image);
    EncodeSettings settings;
    settings.quality = row.quality;
    settings.colour = row.colour;
    settings.progressive = row.progressive;
    settings.smoothing = row.smoothing;
    const std::string target = folder.File("same.jpg");
    ASSERT_EQ(kJpegWritten, WriteJpeg(target, image, settings)) << row.label;
    const uint64_t hash = test::Fingerprint(ReadFileBytes(target));
    EXPECT_EQ(row.hash, hash) << row.label << ": 0x" << std::hex << hash;
  }
  EXPECT_TRUE(temp.PixelFiles().empty());
}

// How coarsely a file quantises: the sum of its first table's entries,
// which grows with jpegli's distance.
int Coarseness(const Bytes& jpeg) {
  for (const Segment& segment : SegmentsOf(jpeg)) {
    if (segment.marker != 0xDB || segment.payload.size() < 65) continue;
    int sum = 0;
    for (size_t k = 1; k <= 64; ++k) sum += segment.payload[k];
    return sum;
  }
  return -1;
}

// A size to fit with jpegli keeps the finest distance that fits, to within
// 2 %, at every quality asked for: the distances from the one -q gives are
// tried 1 % apart until a file fits, and the fitted file quantises no more
// coarsely than the file 2 % beyond that distance.
TEST(JpegliEncoderTest, ASizeToFitKeepsTheFinestDistanceThatFits) {
  test::ScopedTempDir temp;
  test::TempFolder folder;
  const std::string source = folder.File("photo.jpg"), target = folder.File("out.jpg");
  ASSERT_TRUE(test::WriteJpeg(source, MakePattern(240, 180, 3), {95}));
  DecodedImage decoded;
  ASSERT_EQ(kConverted, DecodeImageFile(source, decoded));
  for (int32_t quality : {75, 100}) {
    for (bool progressive : {false, true}) {
      const std::string label =
          "q" + std::to_string(quality) + (progressive ? " progressive" : " baseline");
      ConvertOptions options;
      options.quality = quality;
      options.progressive = progressive;
      ASSERT_EQ(kConverted, ConvertToJpeg(source.c_str(), target.c_str(), options)) << label;
      options.maxBytes = static_cast<int64_t>(ReadFileBytes(target).size() * 2 / 5);
      ASSERT_EQ(kConverted, ConvertToJpeg(source.c_str(), target.c_str(), options)) << label;
      const Bytes fitted = ReadFileBytes(target);
      EncodeSettings settings = SettingsFor(options);
      MemorySink sink;
      float distance = JpegliDistance(quality, progressive);
      for (;; distance *= 1.01f) {
        ASSERT_LT(distance, JpegliLargestDistance()) << label;
        settings.distance = distance;
        sink.Clear();
        ASSERT_EQ(1, EncodeJpeg(decoded, settings, &sink)) << label;
        if (static_cast<int64_t>(sink.Size()) <= options.maxBytes) break;
      }
      settings.distance = distance * 1.02f;
      sink.Clear();
      ASSERT_EQ(1, EncodeJpeg(decoded, settings, &sink)) << label;
      EXPECT_LE(Coarseness(fitted), Coarseness(Bytes(sink.Data(), sink.Data() + sink.Size())))
          << label << ": the first distance that fits is " << distance;
    }
  }
}

}  // namespace
}  // namespace dropshrink

#ifndef _WIN32
namespace dropshrink {
namespace {

// djpeg and ImageMagick read the default output without a warning, and see
// the picture it was given.
TEST(JpegliOracleTest, DjpegAndImageMagickReadTheDefaultOutput) {
  if (!test::HaveCommand("djpeg") || !test::HaveCommand(test::kImageMagick))
    GTEST_SKIP() << "djpeg or ImageMagick missing";
  test::ScopedTempDir temp;
  test::TempFolder folder;
  struct Row {
    const char* label;
    RawImage raw;
    bool progressive;
  } rows[] = {
      {"colour", MakePattern(257, 129, 3), false},
      {"grey", MakePattern(100, 61, 1), false},
      {"progressive", MakePattern(257, 129, 3), true},
  };
  auto quoted = [&](const std::string& name) { return "'" + folder.File(name) + "'"; };
  for (const Row& row : rows) {
    const std::string source = folder.File("source.jpg"), target = folder.File("target.jpg");
    test::JpegOptions lossless;
    lossless.quality = 100;
    ASSERT_TRUE(test::WriteJpeg(source, row.raw, lossless)) << row.label;
    ConvertOptions options;
    options.progressive = row.progressive;
    ConvertDetail detail;
    ASSERT_EQ(kConverted, ConvertToJpeg(source.c_str(), target.c_str(), options, &detail))
        << row.label;
    EXPECT_FALSE(detail.lossless) << row.label;
    test::RunTool("djpeg -rgb " + quoted("target.jpg") + " > " + quoted("djpeg.ppm") + " 2> " +
                  quoted("djpeg.txt") + " && " + test::kImageMagick + " -regard-warnings " +
                  quoted("target.jpg") + " -depth 8 " + quoted("magick.ppm") + " && djpeg -rgb " +
                  quoted("source.jpg") + " > " + quoted("source.ppm"));
    EXPECT_TRUE(ReadFileBytes(folder.File("djpeg.txt")).empty()) << row.label;
    const test::PnmImage djpeg = test::ReadPnm(folder.File("djpeg.ppm"));
    const test::PnmImage magick = test::ReadPnm(folder.File("magick.ppm"));
    const test::PnmImage given = test::ReadPnm(folder.File("source.ppm"));
    ASSERT_EQ(row.raw.width, djpeg.width) << row.label;
    ASSERT_EQ(given.samples.size(), djpeg.samples.size()) << row.label;
    ASSERT_EQ(given.samples.size(), magick.samples.size()) << row.label;
    // The same picture: the error of a sample is small on average (the
    // pattern's sharp steps cost most at the look of quality 75), and the
    // two decoders agree.
    double error = 0, between = 0;
    for (size_t i = 0; i < given.samples.size(); ++i) {
      error += std::abs(static_cast<int>(djpeg.samples[i]) - given.samples[i]);
      between += std::abs(static_cast<int>(djpeg.samples[i]) - magick.samples[i]);
    }
    EXPECT_LT(error / given.samples.size(), 12.0) << row.label;
    EXPECT_LT(between / given.samples.size(), 1.0) << row.label;
  }
}

}  // namespace
}  // namespace dropshrink
#endif
