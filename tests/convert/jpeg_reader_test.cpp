#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifdef __linux__
#include <zlib.h>
#endif

#include "convert/convert.h"
#include "convert/image/decoded_image.h"
#include "convert/io/paths.h"
#include "convert/io/source_file.h"
#include "convert/jpeg_codec.h"
#include "convert/readers/jpeg_reader.h"
#include "allocation_failure.h"
#include "convert/test_support.h"

namespace dropshrink {
namespace {

using test::MakePattern;
using test::ScopedTempDir;
using test::TempFolder;
using test::WriteJpeg;
using ConvertToJpegTest = test::EngineTest;

TEST(JpegReaderTest, ReaderLifeCycle) {
  ScopedTempDir temp;
  TempFolder folder;
  const std::string path = folder.File("a.jpg");
  ASSERT_TRUE(WriteJpeg(path, MakePattern(9, 7, 1)));
  DecodedImage image;
  JpegCodec reader;
  EXPECT_EQ(0, reader.Read());  // nothing opened
  ASSERT_EQ(1, reader.Open(path, image));
  EXPECT_EQ(nullptr, image.Pixels());  // Open does not allocate
  ASSERT_EQ(1, reader.Read());
  EXPECT_EQ(9, image.Width());
  EXPECT_EQ(8u, image.BitsPerPixel());
  EXPECT_EQ(0, reader.Read());  // Read closed the codec
  reader.Close();
  reader.Close();
  EXPECT_EQ(0, reader.Open(folder.File("missing.jpg"), image));
  // The file is closed after Read: it can be deleted at once.
  EXPECT_TRUE(DeleteIfExists(path));
}

// The quality of libjpeg's own tables comes back exactly, in colour and
// grey, baseline and progressive, across the whole range (where libjpeg's
// baseline tables clip at 255 and at 1 included).
TEST(JpegReaderTest, QualityEstimateGivesLibjpegsQualityBack) {
  ScopedTempDir temp;
  TempFolder folder;
  const std::string path = folder.File("q.jpg");
  for (int quality : {1, 2, 5, 10, 24, 25, 33, 49, 50, 51, 60, 74, 75, 76, 80, 90, 95, 98, 99, 100}) {
    for (int components : {3, 1}) {
      test::JpegOptions options;
      options.quality = quality;
      options.progressive = quality % 2 == 1;
      ASSERT_TRUE(WriteJpeg(path, MakePattern(24, 16, components), options));
      JpegFacts facts;
      ASSERT_EQ(1, JpegReader().Inspect(path, &facts)) << quality;
      EXPECT_EQ(quality, facts.quality) << "quality " << quality << ", " << components
                                        << " components";
      EXPECT_EQ(options.progressive, facts.progressive) << quality;
    }
  }
}

// Tables of other encoders: what libjpeg's nearest table is, by the sum of
// the entries. Made by code from the standard table.
TEST(JpegReaderTest, QualityEstimateOfOtherTables) {
  const UINT16 standard[DCTSIZE2] = {
      16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
      14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
      18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
      49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  struct Row {
    const char* label;
    UINT16 flat;     // every entry, when not 0
    double scale;    // else the standard table times this
    int32_t quality;
  } rows[] = {
      {"the standard table itself", 0, 1.0, 50},
      {"half of it", 0, 0.5, 75},
      {"a tenth of it", 0, 0.1, 95},
      {"all ones", 1, 0, 100},
      {"all 255, as coarse as baseline goes", 255, 0, 1},
      {"16-bit entries past baseline's", 1000, 0, 1},
      {"flat 8, a sum of 512: nearest to q 93", 8, 0, 93},
  };
  for (const Row& row : rows) {
    UINT16 table[DCTSIZE2];
    for (int i = 0; i < DCTSIZE2; ++i)
      table[i] = row.flat ? row.flat : static_cast<UINT16>(standard[i] * row.scale + 0.5);
    EXPECT_EQ(row.quality, EstimateJpegQuality(table)) << row.label;
  }
}

// What the lossless path needs to know, from the headers alone.
TEST(JpegReaderTest, InspectTellsWhatTheLosslessPathNeeds) {
  ScopedTempDir temp;
  TempFolder folder;
  const std::string path = folder.File("i.jpg");
  const test::RawImage colour = MakePattern(20, 12, 3), grey = MakePattern(20, 12, 1),
                       inks = MakePattern(20, 12, 4);
  struct Row {
    const char* label;
    const test::RawImage& image;
    test::JpegOptions options;
    int orientation;
    bool plainColours;
  } rows[] = {
      {"colour", colour, {}, 1, true},
      {"grey", grey, {}, 1, true},
      {"orientation 6", colour, {60, false, false, false, true, test::ExifWithOrientation(6, true, true)},
       6, true},
      {"sRGB profile", colour, {60, false, false, false, true, {}, test::SrgbProfile()}, 1, true},
      {"Adobe RGB profile", colour, {60, false, false, false, true, {}, test::AdobeRgbProfile()},
       1, false},
      {"grey with an RGB profile, which does not fit", grey,
       {60, false, false, false, true, {}, test::AdobeRgbProfile()}, 1, true},
      {"CMYK", inks, {}, 1, false},
      {"YCCK", inks, {90, false, false, true}, 1, false},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(WriteJpeg(path, row.image, row.options)) << row.label;
    JpegFacts facts;
    ASSERT_EQ(1, JpegReader().Inspect(path, &facts)) << row.label;
    EXPECT_EQ(row.orientation, facts.orientation) << row.label;
    EXPECT_EQ(row.plainColours, facts.plainColours) << row.label;
    EXPECT_EQ(test::ReadFileBytes(path).size(), static_cast<size_t>(facts.fileBytes)) << row.label;
  }
  // What Open declines, Inspect declines.
  JpegFacts facts;
  ASSERT_TRUE(test::WriteFileBytes(path, test::JpegHeadersDeclaring(22400, 22400)));
  EXPECT_EQ(0, JpegReader().Inspect(path, &facts));
  ASSERT_TRUE(test::WriteFileBytes(path, {0x89, 'P', 'N', 'G'}));
  EXPECT_EQ(0, JpegReader().Inspect(path, &facts));
  EXPECT_EQ(0, JpegReader().Inspect(folder.File("missing.jpg"), &facts));
}

#ifndef _WIN32
// cjpeg's files of known quality: what the tool writes, not only the
// library.
TEST(JpegReaderTest, QualityEstimateOfCjpegFiles) {
  if (!test::HaveCommand("cjpeg")) GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) not installed";
  ScopedTempDir temp;
  TempFolder folder;
  const std::string ppm = folder.File("p.ppm"), jpeg = folder.File("c.jpg");
  const test::RawImage image = MakePattern(40, 30, 3);
  FILE* file = std::fopen(ppm.c_str(), "wb");
  ASSERT_NE(nullptr, file);
  std::fprintf(file, "P6\n%d %d\n255\n", image.width, image.height);
  std::fwrite(image.samples.data(), 1, image.samples.size(), file);
  std::fclose(file);
  struct Row {
    const char* flags;
    int quality;
  } rows[] = {
      {"-quality 40", 40}, {"-quality 60 -optimize", 60}, {"-quality 75 -progressive", 75},
      {"-quality 92 -grayscale", 92}, {"-quality 70 -sample 1x1", 70},
  };
  for (const Row& row : rows) {
    test::RunTool(std::string("cjpeg ") + row.flags + " '" + ppm + "' > '" + jpeg + "'");
    JpegFacts facts;
    ASSERT_EQ(1, JpegReader().Inspect(jpeg, &facts)) << row.flags;
    EXPECT_EQ(row.quality, facts.quality) << row.flags;
  }
}
#endif

}  // namespace
}  // namespace dropshrink
