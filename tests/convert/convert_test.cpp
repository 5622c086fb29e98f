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

#include "batch/result_words.h"
#include "convert/convert.h"
#include "convert/image/decoded_image.h"
#include "convert/io/paths.h"
#include "convert/io/source_file.h"
#include "convert/jpeg_codec.h"
#include "allocation_failure.h"
#include "convert/test_support.h"

namespace dropshrink {
namespace {

using test::Bytes;
using test::JpegOptions;
using test::MakePattern;
using test::RawImage;
using test::ReadFileBytes;
using test::ScopedTempDir;
using test::TempFolder;
using test::WriteFileBytes;
using test::WriteJpeg;

// Whatever the outcome, the engine leaves no pixel file behind.
using ConvertToJpegTest = test::EngineTest;

TEST_F(ConvertToJpegTest, BadArgumentsTouchNothing) {
  const std::string source = File("a.jpg");
  const std::string target = File("out.jpg");
  ASSERT_TRUE(WriteJpeg(source, MakePattern(16, 16, 3)));
  const std::vector<uint8_t> before = {'k', 'e', 'e', 'p'};
  ASSERT_TRUE(WriteFileBytes(target, before));
  struct Row {
    const char* label;
    const char* source;
    const char* target;
    int quality, smoothing;
  } rows[] = {
      {"null source", nullptr, target.c_str(), 75, 0},
      {"null target", source.c_str(), nullptr, 75, 0},
      {"quality 0", source.c_str(), target.c_str(), 0, 0},
      {"quality 101", source.c_str(), target.c_str(), 101, 0},
      {"smoothing -1", source.c_str(), target.c_str(), 75, -1},
      {"smoothing 101", source.c_str(), target.c_str(), 75, 101},
      // Checked before the source is looked at.
      {"missing source, bad quality", "no-such-file", target.c_str(), 0, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(kBadArgument,
              ConvertToJpeg(row.source, row.target, false, row.quality, true, row.smoothing))
        << row.label;
    EXPECT_EQ(before, ReadFileBytes(target)) << row.label;
  }
  EXPECT_EQ(2u, test::ListFolder(folder_.Path()).size());
}

TEST_F(ConvertToJpegTest, SourcesThatAreNotImages) {
  ASSERT_TRUE(WriteFileBytes(File("notes.txt"), std::vector<uint8_t>(3000, 'a')));
  // Starts like a JPEG, is not one: the JPEG reader declines it.
  ASSERT_TRUE(WriteFileBytes(File("fake.jpg"), {0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3, 4}));
  ASSERT_TRUE(WriteFileBytes(File("empty"), {}));
  ASSERT_TRUE(test::MakeFolder(File("sub")));
  struct Row {
    const char* label;
    std::string source;
    int32_t result;
  } rows[] = {
      {"missing", File("missing.jpg"), kSourceMissing},
      {"empty path", "", kSourceMissing},
      {"folder", File("sub"), kNotDecodable},
      {"text", File("notes.txt"), kNotDecodable},
      {"jpeg marker only", File("fake.jpg"), kNotDecodable},
      {"empty file", File("empty"), kNotDecodable},
  };
  for (const Row& row : rows) {
    const std::string target = File("out.jpg");
    EXPECT_EQ(row.result, ConvertToJpeg(row.source.c_str(), target.c_str(), false, 75, true, 0))
        << row.label;
    EXPECT_FALSE(test::PathExists(target)) << row.label;
  }
}

TEST_F(ConvertToJpegTest, ConvertsColourGreyProgressiveAndTruncatedSources) {
  struct Row {
    const char* label;
    int components;
    JpegOptions options;
    size_t cutTo;  // 0: whole file
    bool greyscale;
    int outComponents;
    ConvertReason note;
  } rows[] = {
      {"colour", 3, {}, 0, false, 3, ConvertReason::kNone},
      {"colour to grey", 3, {}, 0, true, 1, ConvertReason::kNone},
      {"grey to colour", 1, {}, 0, false, 3, ConvertReason::kNone},
      {"progressive", 3, {90, true}, 0, false, 3, ConvertReason::kNone},
      {"truncated", 3, {}, 1500, false, 3, ConvertReason::kSourceTruncated},
      {"truncated progressive", 3, {90, true}, 1500, false, 3, ConvertReason::kSourceTruncated},
  };
  for (const Row& row : rows) {
    const std::string source = File("in.jpg");
    const std::string target = File("out.jpg");
    ASSERT_TRUE(WriteJpeg(source, MakePattern(67, 45, row.components), row.options));
    if (row.cutTo) {
      std::vector<uint8_t> bytes = ReadFileBytes(source);
      ASSERT_GT(bytes.size(), row.cutTo) << row.label;
      bytes.resize(row.cutTo);
      ASSERT_TRUE(WriteFileBytes(source, bytes));
    }
    ConvertDetail detail;
    ASSERT_EQ(kConverted,
              ConvertToJpeg(source.c_str(), target.c_str(), row.greyscale, 75, true, 0, &detail))
        << row.label;
    EXPECT_EQ(row.note, detail.reason) << row.label;
    RawImage out = test::ReadJpeg(target);
    EXPECT_EQ(67, out.width) << row.label;
    EXPECT_EQ(45, out.height) << row.label;
    EXPECT_EQ(row.outComponents, out.components) << row.label;
    if (row.components == 1 && row.outComponents == 3) {
      // A grey source stays grey in a colour file.
      for (size_t i = 0; i < out.samples.size(); i += 3) {
        ASSERT_NEAR(out.samples[i], out.samples[i + 1], 1) << row.label;
        ASSERT_NEAR(out.samples[i], out.samples[i + 2], 1) << row.label;
      }
    }
  }
}

// An allocation that fails anywhere in the engine's own code, on the thread
// that decodes or on the one that encodes, fails that conversion with a
// reason and nothing else: the process goes on, an existing target stays as
// it was, and no file is left. A conversion that gets over the failure
// writes the same bytes as one that met none.
TEST_F(ConvertToJpegTest, AFailedAllocationFailsOnlyItsConversion) {
  if (!test::CanFailAllocations()) GTEST_SKIP() << "this build keeps its sanitizer's operator new";
  struct Row {
    const char* label;
    JpegOptions options;
  } rows[] = {
      {"rows encoded as they are decoded", {}},
      {"progressive", {90, true}},
      {"turned upright", {90, false, false, false, true, test::ExifWithOrientation(6, false, true)}},
      {"Adobe RGB", {90, false, false, false, true, {}, test::AdobeRgbProfile()}},
  };
  for (const Row& row : rows) {
    const std::string source = File("in.jpg");
    const std::string target = File("out.jpg");
    ASSERT_TRUE(WriteJpeg(source, MakePattern(67, 45, 3), row.options)) << row.label;
    ASSERT_EQ(kConverted, ConvertToJpeg(source.c_str(), target.c_str(), ConvertOptions()))
        << row.label;
    const Bytes expected = ReadFileBytes(target);
    const Bytes old = {'o', 'l', 'd'};
    long failures = 0;
    for (long n = 0;; ++n) {
      ASSERT_TRUE(WriteFileBytes(target, old));
      ConvertDetail detail;
      test::FailAllocation(n);
      const int32_t result = ConvertToJpeg(source.c_str(), target.c_str(), ConvertOptions(), &detail);
      const bool failedOne = test::FailAllocation(-1) == -1;
      const std::string label = std::string(row.label) + ", allocation " + std::to_string(n);
      if (result == kConverted) {
        EXPECT_EQ(expected, ReadFileBytes(target)) << label;
      } else {
        ++failures;
        EXPECT_TRUE(failedOne) << label;
        EXPECT_NE(ConvertReason::kNone, detail.reason) << label;
        EXPECT_EQ(old, ReadFileBytes(target)) << label;
      }
      EXPECT_EQ(2u, test::ListFolder(folder_.Path()).size()) << label;
      EXPECT_TRUE(temp_.PixelFiles().empty()) << label;
      if (!failedOne) break;
    }
    EXPECT_GT(failures, 0) << row.label;
  }
}

TEST_F(ConvertToJpegTest, ReplacesItsOwnSource) {
  const std::string path = File("self.jpg");
  ASSERT_TRUE(WriteJpeg(path, MakePattern(40, 30, 3), {95}));
  const std::vector<uint8_t> before = ReadFileBytes(path);
  ASSERT_EQ(kConverted, ConvertToJpeg(path.c_str(), path.c_str(), false, 75, true, 0));
  const std::vector<uint8_t> after = ReadFileBytes(path);
  EXPECT_NE(before, after);
  EXPECT_EQ(40, test::ReadJpeg(path).width);
  EXPECT_EQ(1u, test::ListFolder(folder_.Path()).size());
}

TEST_F(ConvertToJpegTest, TargetInMissingFolderCreatesNothing) {
  const std::string source = File("a.jpg");
  ASSERT_TRUE(WriteJpeg(source, MakePattern(8, 8, 3)));
  const std::string target = File("missing") + kPathSeparator + "out.jpg";
  EXPECT_EQ(kWriteFailed, ConvertToJpeg(source.c_str(), target.c_str(), false, 75, true, 0));
  EXPECT_EQ(std::vector<std::string>{"a.jpg"}, test::ListFolder(folder_.Path()));
}

TEST_F(ConvertToJpegTest, OptionsReachTheEncoder) {
  const std::string source = File("a.jpg");
  ASSERT_TRUE(WriteJpeg(source, MakePattern(120, 80, 3), {98}));
  auto size = [&](int quality, bool optimize, int smoothing) {
    const std::string target = File("out.jpg");
    EXPECT_EQ(kConverted,
              ConvertToJpeg(source.c_str(), target.c_str(), false, quality, optimize, smoothing));
    return ReadFileBytes(target).size();
  };
  const size_t base = size(75, true, 0);
  EXPECT_LT(size(10, true, 0), base);
  EXPECT_GT(size(100, true, 0), base);
  EXPECT_GT(size(75, false, 0), base);
  EXPECT_NE(size(75, true, 100), base);
}

// A size to fit: the file at the quality asked for when it fits, else the
// best look that fits (the settings are halved down to within 2 % of
// jpegli's distance, or a quality step of libjpeg's, of the largest that
// fits), with each encoder and either kind of file; a size nothing fits
// fails with both sizes named and leaves no target.
TEST_F(ConvertToJpegTest, MaxSizeFitsTheBestLook) {
  const std::string source = File("photo.jpg"), target = File("out.jpg");
  ASSERT_TRUE(WriteJpeg(source, MakePattern(400, 300, 3), {95}));
  ConvertOptions progressive, turbo = LibjpegTurboOptions(), turboProgressive = turbo;
  progressive.progressive = true;
  turboProgressive.progressive = true;
  struct Row {
    const char* label;
    ConvertOptions options;
  } rows[] = {
      {"jpegli", {}},
      {"jpegli progressive", progressive},
      {"libjpeg-turbo", turbo},
      {"libjpeg-turbo progressive", turboProgressive},
  };
  for (const Row& row : rows) {
    ConvertOptions options = row.options;
    ASSERT_EQ(kConverted, ConvertToJpeg(source.c_str(), target.c_str(), options)) << row.label;
    const Bytes unlimited = ReadFileBytes(target);
    options.maxBytes = static_cast<int64_t>(unlimited.size());
    ASSERT_EQ(kConverted, ConvertToJpeg(source.c_str(), target.c_str(), options)) << row.label;
    EXPECT_EQ(unlimited, ReadFileBytes(target)) << row.label << ": it fits as it is";
    for (double share : {0.7, 0.4}) {
      options.maxBytes = static_cast<int64_t>(unlimited.size() * share);
      ConvertDetail detail;
      ASSERT_EQ(kConverted, ConvertToJpeg(source.c_str(), target.c_str(), options, &detail))
          << row.label << ", " << share;
      const Bytes fitted = ReadFileBytes(target);
      EXPECT_LE(static_cast<int64_t>(fitted.size()), options.maxBytes) << row.label << ", " << share;
      EXPECT_GE(static_cast<double>(fitted.size()), 0.85 * options.maxBytes)
          << row.label << ", " << share << ": not the best look that fits";
      const size_t frame = test::FrameHeaderOffset(fitted);
      ASSERT_NE(0u, frame) << row.label;
      EXPECT_EQ(row.options.progressive ? 0xC2 : 0xC0, fitted[frame + 1]) << row.label;
    }
    ASSERT_TRUE(DeleteIfExists(target));
    options.maxBytes = 2048;
    ConvertDetail detail;
    EXPECT_EQ(kWriteFailed, ConvertToJpeg(source.c_str(), target.c_str(), options, &detail))
        << row.label;
    EXPECT_EQ(ConvertReason::kDoesNotFit, detail.reason) << row.label;
    EXPECT_EQ(2048, detail.limit) << row.label;
    EXPECT_GT(detail.bytes, 2048) << row.label;
    EXPECT_EQ("does not fit in 2 KB: " + ByteSizeWords(detail.bytes) + " at the lowest quality",
              DescribeDetail(kWriteFailed, detail))
        << row.label;
    EXPECT_FALSE(test::PathExists(target)) << row.label;
  }
}

// The size is fitted by bisecting, not by stepping down until the file
// fits: with libjpeg-turbo, whose qualities are whole, the file is exactly
// the one of the highest quality that fits, found by trying each in turn.
TEST_F(ConvertToJpegTest, MaxSizeFindsTheHighestQualityThatFits) {
  const std::string source = File("photo.jpg"), target = File("out.jpg");
  ASSERT_TRUE(WriteJpeg(source, MakePattern(400, 300, 3), {95}));
  const auto fileAt = [&](int32_t quality) {
    EXPECT_EQ(kConverted,
              ConvertToJpeg(source.c_str(), target.c_str(), LibjpegTurboOptions(quality)));
    return ReadFileBytes(target);
  };
  const size_t unlimited = fileAt(75).size();
  for (double share : {0.9, 0.6, 0.35, 0.2}) {
    ConvertOptions options = LibjpegTurboOptions();
    options.maxBytes = static_cast<int64_t>(unlimited * share);
    ASSERT_EQ(kConverted, ConvertToJpeg(source.c_str(), target.c_str(), options)) << share;
    const Bytes fitted = ReadFileBytes(target);
    int32_t quality = 74;
    Bytes best = fileAt(quality);
    while (quality > 1 && static_cast<int64_t>(best.size()) > options.maxBytes)
      best = fileAt(--quality);
    EXPECT_EQ(best, fitted) << share << ": the file of quality " << quality << " fits";
  }
}

// The lossless path within a size: the source's own coefficients when they
// fit, else a re-encoded file that does.
TEST_F(ConvertToJpegTest, MaxSizeAndTheLosslessPath) {
  const std::string source = File("small.jpg"), target = File("out.jpg");
  test::JpegOptions q60;
  q60.quality = 60;
  ASSERT_TRUE(WriteJpeg(source, MakePattern(400, 300, 3), q60));
  ConvertOptions options;
  ConvertDetail detail;
  ASSERT_EQ(kConverted, ConvertToJpeg(source.c_str(), target.c_str(), options, &detail));
  ASSERT_TRUE(detail.lossless);
  const int64_t lossless = static_cast<int64_t>(ReadFileBytes(target).size());
  options.maxBytes = lossless;
  ASSERT_EQ(kConverted, ConvertToJpeg(source.c_str(), target.c_str(), options, &detail));
  EXPECT_TRUE(detail.lossless);
  options.maxBytes = lossless * 3 / 4;
  ASSERT_EQ(kConverted, ConvertToJpeg(source.c_str(), target.c_str(), options, &detail));
  EXPECT_FALSE(detail.lossless);
  EXPECT_LE(static_cast<int64_t>(ReadFileBytes(target).size()), options.maxBytes);
}

// Every build converts to the same bytes, whichever way the file is made:
// the fingerprints are the native build's (x86_64), and the Win32 one
// (i686, under Wine) runs this too. The encoders' own settings are pinned
// row by row in JpegliEncoderTest.BothBuildsWriteTheSameBytes; here the
// whole path: decoded and re-encoded, fitted to a size, with libjpeg-turbo
// and written losslessly (tjTransform's turn and libjpeg's coefficient
// copy). A new library version changes them on purpose: take them again
// from either build and check the other against them.
TEST_F(ConvertToJpegTest, EveryBuildWritesTheSameBytes) {
  // Odd sizes, so the encoders pad partial blocks; the lossless sources are
  // of whole blocks, so their turn stays lossless.
  const std::string photo = File("photo.jpg"), small = File("small.jpg"),
                    turned = File("turned.jpg"), target = File("out.jpg");
  ASSERT_TRUE(WriteJpeg(photo, MakePattern(403, 301, 3), {95}));
  JpegOptions q60, q60Turned;
  q60.quality = q60Turned.quality = 60;
  q60Turned.exif = test::ExifWithOrientation(6, false, true);
  ASSERT_TRUE(WriteJpeg(small, MakePattern(400, 304, 3), q60));
  ASSERT_TRUE(WriteJpeg(turned, MakePattern(400, 304, 3), q60Turned));
  ConvertOptions progressive, fitted;
  progressive.progressive = true;
  fitted.maxBytes = 8000;
  struct Row {
    const char* label;
    const std::string& source;
    ConvertOptions options;
    bool lossless;
    uint64_t fingerprint;
  } rows[] = {
      {"default", photo, {}, false, 0x992cf13c5874097du},
      {"progressive", photo, progressive, false, 0x3b15abcabe28dc6bu},
      {"a size to fit", photo, fitted, false, 0xc510c16515cf27b9u},
      {"libjpeg-turbo", photo, LibjpegTurboOptions(), false, 0x0bfcce6b26fcd43au},
      {"lossless", small, {}, true, 0xed8d672086b67f1au},
      {"lossless, progressive", small, progressive, true, 0xdcb6a3130922ef6au},
      {"lossless, turned", turned, {}, true, 0x00661792418d7749u},
  };
  for (const Row& row : rows) {
    ConvertDetail detail;
    ASSERT_EQ(kConverted, ConvertToJpeg(row.source.c_str(), target.c_str(), row.options, &detail))
        << row.label;
    EXPECT_EQ(row.lossless, detail.lossless) << row.label;
    const uint64_t fingerprint = test::Fingerprint(ReadFileBytes(target));
    EXPECT_EQ(row.fingerprint, fingerprint) << row.label << ": 0x" << std::hex << fingerprint;
  }
}

#ifdef _WIN32
const char kTimes[] = " x ";
#else
const char kTimes[] = " \xC3\x97 ";
#endif

bool MakeReadOnly(const std::string& path) {
#ifdef _WIN32
  return SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY) != 0;
#else
  return chmod(path.c_str(), 0444) == 0;
#endif
}

// The result codes stay the command's; the detail beside them names the
// real cause, in the words the command line prints.
TEST_F(ConvertToJpegTest, DetailNamesTheCause) {
  const std::string photo = File("photo.jpg");
  ASSERT_TRUE(WriteJpeg(photo, MakePattern(40, 30, 3)));
  const Bytes photoBytes = ReadFileBytes(photo);
  Bytes twelveBit = photoBytes;
  twelveBit[test::FrameHeaderOffset(twelveBit) + 4] = 12;
  const std::string cut =
      Write(Bytes(photoBytes.begin(), photoBytes.begin() + photoBytes.size() / 2), "cut.jpg");
  // A 4 x 4 bitmap whose pixels are a JPEG stream.
  Bytes bmpJpeg(54 + 16, 0);
  bmpJpeg[0] = 'B';
  bmpJpeg[1] = 'M';
  bmpJpeg[10] = 54;
  bmpJpeg[14] = 40;
  bmpJpeg[18] = 4;
  bmpJpeg[22] = 4;
  bmpJpeg[26] = 1;
  bmpJpeg[30] = 4;
  const Bytes headers = test::JpegHeadersDeclaring(22400, 22400);
  // Large enough a file for its frame; the picture does not fit in memory.
  const std::string huge = Write(test::JpegHeadersDeclaring(60000, 60000), "huge.jpg");
  ASSERT_TRUE(test::ExtendFile(huge, 12 << 20));
  const std::string readOnly = File("kept.jpg");
  ASSERT_TRUE(WriteFileBytes(readOnly, {'k'}));
  ASSERT_TRUE(MakeReadOnly(readOnly));
  ASSERT_TRUE(test::MakeFolder(File("sub")));
  const std::string out = File("out.jpg");
  const std::string nowhere = File("nowhere") + kPathSeparator + "out.jpg";

  struct Row {
    const char* label;
    std::string source;
    std::string target;
    bool noTempFolder;
    int32_t result;
    std::string words;
  } rows[] = {
      {"missing", File("missing.jpg"), out, false, kSourceMissing, "not found"},
      {"folder", File("sub"), out, false, kNotDecodable, "not a regular file"},
      {"not an image", Write({'h', 'e', 'l', 'l', 'o'}, "notes.txt"), out, false, kNotDecodable,
       "not an image in a known format"},
      {"12-bit JPEG", Write(twelveBit, "12.jpg"), out, false, kNotDecodable,
       "not supported: 12-bit JPEG"},
      {"JPEG in a BMP", Write(bmpJpeg, "jpeg.bmp"), out, false, kNotDecodable,
       "not supported: BMP with JPEG compression"},
      {"headers without data", Write(headers, "headers.jpg"), out, false, kNotDecodable,
       std::string("damaged: declares 22400") + kTimes + "22400 pixels, more than its " +
           std::to_string(headers.size()) + " bytes can hold"},
      {"too large", huge, out, false, kNotDecodable,
       std::string("picture too large: 60000") + kTimes + "60000"},
      {"no temporary folder", photo, out, true, kNotDecodable, "temporary folder missing: "},
      {"no target folder", photo, nowhere, false, kWriteFailed,
       std::string("could not write: ") + std::strerror(ENOENT)},
      {"read-only target", photo, readOnly, false, kWriteFailed,
       "could not write: the target is read-only"},
      {"truncated", cut, out, false, kConverted,
       "converted; the source is truncated, its missing part is grey"},
#ifdef _WIN32
      // What the ANSI code page makes of a character it lacks.
      {"name the code page cannot hold", File("?.jpg"), out, false, kSourceMissing,
       "not found: the name holds characters the ANSI code page cannot show"},
#endif
  };
  for (const Row& row : rows) {
    std::unique_ptr<ScopedTempDir> gone;
    std::string words = row.words;
    if (row.noTempFolder) {
      gone.reset(new ScopedTempDir("gone"));
      ASSERT_TRUE(test::RemoveFolder(gone->Path()));
      words += gone->Path();
#ifdef _WIN32
      words += "\\";  // as GetTempPathA gives it
#endif
    }
    ConvertDetail detail;
    EXPECT_EQ(row.result,
              ConvertToJpeg(row.source.c_str(), row.target.c_str(), false, 75, true, 0, &detail))
        << row.label;
    EXPECT_EQ(words, DescribeDetail(row.result, detail)) << row.label;
    if (row.result != kConverted) {
      EXPECT_FALSE(test::PathExists(out)) << row.label;
    }
    DeleteIfExists(out);
  }
  // Refused as a plain "wb" open refuses it: untouched.
  EXPECT_EQ(Bytes{'k'}, ReadFileBytes(readOnly));
  EXPECT_FALSE(test::PathExists(File("nowhere")));
}

// A 1-bit BMP of width x 1 pixels, all of its pixels there.
Bytes OneRowBmp(uint32_t width) {
  const uint32_t rowBytes = (width + 31) / 32 * 4;
  const uint32_t size = 14 + 40 + 8 + rowBytes;
  Bytes bmp(size, 0);
  auto put32 = [&bmp](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, size);
  put32(10, 14 + 40 + 8);
  put32(14, 40);
  put32(18, width);
  put32(22, 1);
  bmp[26] = 1;                                                   // planes
  bmp[28] = 1;                                                   // bits per pixel
  put32(46, 2);                                                  // palette entries
  bmp[14 + 40 + 4] = bmp[14 + 40 + 5] = bmp[14 + 40 + 6] = 255;  // white
  return bmp;
}

// JPEG holds at most 65500 pixels a side. A longer picture is refused
// before it is decoded, with the size the JPEG would have had: turned
// upright as its orientation asks, unless the conversion keeps it as
// stored. It used to be decoded and then fail to be written.
TEST_F(ConvertToJpegTest, PicturesJpegCannotHoldAreRefusedBeforeDecoding) {
  JpegOptions turned;
  turned.exif = test::ExifWithOrientation(6, false, true);
  auto jpeg = [this](const JpegOptions& options, const std::string& name) {
    const std::string path = Write(test::JpegHeadersDeclaring(65535, 16, options), name);
    // Enough bytes for the frame's blocks: only its size is wrong.
    EXPECT_TRUE(test::ExtendFile(path, 16 << 10));
    return path;
  };
  struct Row {
    const char* label;
    std::string source;
    bool keepOrientation;
    std::string size;
  } rows[] = {
      {"JPEG of 65535 x 16", jpeg({}, "wide.jpg"), false, "65535" + std::string(kTimes) + "16"},
      {"JPEG of 65535 x 16, orientation 6", jpeg(turned, "turned.jpg"), false,
       "16" + std::string(kTimes) + "65535"},
      {"JPEG of 65535 x 16, orientation 6 kept", File("turned.jpg"), true,
       "65535" + std::string(kTimes) + "16"},
      {"BMP of 70000 x 1", Write(OneRowBmp(70000), "wide.bmp"), false,
       "70000" + std::string(kTimes) + "1"},
      {"blank TIFF page of 70000 x 8", Write(test::BlankFaxPage(70000, 8), "wide.tif"), false,
       "70000" + std::string(kTimes) + "8"},
  };
  const std::string out = File("out.jpg");
  for (const Row& row : rows) {
    ConvertOptions options;
    options.keepOrientation = row.keepOrientation;
    ConvertDetail detail;
    EXPECT_EQ(kNotDecodable, ConvertToJpeg(row.source.c_str(), out.c_str(), options, &detail))
        << row.label;
    EXPECT_EQ(ConvertReason::kTooLargeForJpeg, detail.reason) << row.label;
    EXPECT_EQ("too large for JPEG: " + row.size, DescribeDetail(kNotDecodable, detail))
        << row.label;
    EXPECT_FALSE(test::PathExists(out)) << row.label;
  }
  // 65500 a side is JPEG's own most, and converts.
  const std::string most = File("most.jpg");
  ASSERT_TRUE(WriteJpeg(most, MakePattern(65500, 1, 3)));
  EXPECT_EQ(kConverted, ConvertToJpeg(most.c_str(), out.c_str(), ConvertOptions()));
}

// A header that declares a picture of billions of pixels in a few hundred
// bytes is declined before anything is allocated; a file that merely ends
// early, or that codes a flat picture in very few bits, still converts.
TEST_F(ConvertToJpegTest, FilesTooSmallForTheirPicture) {
  RawImage flat;
  flat.width = 2000;
  flat.height = 2000;
  flat.components = 1;
  flat.samples.assign(2000 * 2000, 128);
  const std::string photo = File("photo.jpg");
  ASSERT_TRUE(WriteJpeg(photo, MakePattern(300, 200, 3)));
  const Bytes photoBytes = ReadFileBytes(photo);
  struct Row {
    const char* label;
    std::string source;
    int32_t result;
    ConvertReason reason;
  } rows[] = {
      {"baseline headers of 22400 x 22400",
       Write(test::JpegHeadersDeclaring(22400, 22400), "b.jpg"), kNotDecodable,
       ConvertReason::kImplausibleSize},
      {"progressive headers of 22400 x 22400",
       Write(test::JpegHeadersDeclaring(22400, 22400, {90, true}), "p.jpg"), kNotDecodable,
       ConvertReason::kImplausibleSize},
      {"headers of 1000 x 1000", Write(test::JpegHeadersDeclaring(1000, 1000), "k.jpg"),
       kNotDecodable, ConvertReason::kImplausibleSize},
      {"photo cut to a tenth",
       Write(Bytes(photoBytes.begin(), photoBytes.begin() + photoBytes.size() / 10), "cut.jpg"),
       kConverted, ConvertReason::kSourceTruncated},
      {"flat picture, sequential", File("flat.jpg"), kConverted, ConvertReason::kNone},
      {"flat picture, progressive", File("flat-p.jpg"), kConverted, ConvertReason::kNone},
      // A few hundred bytes for four million pixels: arithmetic coding can.
      {"flat picture, arithmetic", File("flat-a.jpg"), kConverted, ConvertReason::kNone},
      // Past 2^18 blocks, what deflate could do with the samples.
      {"arithmetic headers of 22400 x 22400",
       Write(test::JpegHeadersDeclaring(22400, 22400, {90, false, true}), "ab.jpg"), kNotDecodable,
       ConvertReason::kImplausibleSize},
      {"progressive arithmetic headers of 22400 x 22400",
       Write(test::JpegHeadersDeclaring(22400, 22400, {90, true, true}), "ap.jpg"), kNotDecodable,
       ConvertReason::kImplausibleSize},
      {"flat picture of 4200 x 4200, arithmetic", File("flat-big-a.jpg"), kNotDecodable,
       ConvertReason::kImplausibleSize},
      {"photo of 4096 x 3072, arithmetic", File("photo-a.jpg"), kConverted, ConvertReason::kNone},
      {"photo of 4096 x 3072, arithmetic, cut to a tenth", File("photo-a-cut.jpg"), kConverted,
       ConvertReason::kSourceTruncated},
  };
  ASSERT_TRUE(WriteJpeg(File("flat.jpg"), flat));
  ASSERT_TRUE(WriteJpeg(File("flat-p.jpg"), flat, {90, true}));
  ASSERT_TRUE(WriteJpeg(File("flat-a.jpg"), flat, {90, false, true}));
  RawImage flatBig = flat;
  flatBig.width = 4200;
  flatBig.height = 4200;
  flatBig.samples.assign(4200 * 4200, 128);
  ASSERT_TRUE(WriteJpeg(File("flat-big-a.jpg"), flatBig, {90, false, true}));
  ASSERT_TRUE(WriteJpeg(File("photo-a.jpg"), MakePattern(4096, 3072, 3), {75, false, true}));
  const Bytes photoA = ReadFileBytes(File("photo-a.jpg"));
  ASSERT_TRUE(WriteFileBytes(File("photo-a-cut.jpg"),
                             Bytes(photoA.begin(), photoA.begin() + photoA.size() / 10)));
  for (const Row& row : rows) {
    const std::string target = File("out.jpg");
    ConvertDetail detail;
    EXPECT_EQ(row.result,
              ConvertToJpeg(row.source.c_str(), target.c_str(), false, 75, true, 0, &detail))
        << row.label;
    EXPECT_EQ(row.reason, detail.reason) << row.label;
    EXPECT_EQ(row.result == kConverted, test::PathExists(target)) << row.label;
    DeleteIfExists(target);
  }
}

#ifdef __linux__
// A PNG file of a few dozen bytes: a 1 x 1 grey picture whose next chunk
// claims `declared` bytes that the file does not have.
Bytes PngClaimingAChunk(const char* type, uint32_t declared) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&png](const char* name, const Bytes& data, uint32_t length) {
    for (int shift = 24; shift >= 0; shift -= 8)
      png.push_back(static_cast<uint8_t>(length >> shift));
    Bytes body(name, name + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    const uLong crc = crc32(0, body.data(), static_cast<uInt>(body.size()));
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<uint8_t>(crc >> shift));
  };
  chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0}, 13);
  chunk(type, {}, declared);
  chunk("IEND", {}, 0);
  return png;
}

long PeakResidentKilobytes() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// What a file claims is not what it gets: a chunk that claims a gigabyte,
// a frame of 22400 x 22400 pixels in a few hundred bytes, a blank fax page
// of 20000 x 20000 or a TIFF strip that is not there costs a few megabytes
// at most. Each file is decoded in a child process of its own,
// whose peak resident memory is its own.
TEST_F(ConvertToJpegTest, TinyHostileFilesTakeLittleMemory) {
  struct Row {
    const char* label;
    Bytes bytes;
  } rows[] = {
      {"tEXt of 1 GB", PngClaimingAChunk("tEXt", 0x3FFFFFFF)},
      {"zTXt of 1 GB", PngClaimingAChunk("zTXt", 0x3FFFFFFF)},
      {"iTXt of 1 GB", PngClaimingAChunk("iTXt", 0x3FFFFFFF)},
      {"iCCP of 1 GB", PngClaimingAChunk("iCCP", 0x3FFFFFFF)},
      {"sPLT of 1 GB", PngClaimingAChunk("sPLT", 0x3FFFFFFF)},
      {"pCAL of 1 GB", PngClaimingAChunk("pCAL", 0x3FFFFFFF)},
      {"sCAL of 1 GB", PngClaimingAChunk("sCAL", 0x3FFFFFFF)},
      {"eXIf of 1 GB", PngClaimingAChunk("eXIf", 0x3FFFFFFF)},
      {"unknown chunk of 2 GB", PngClaimingAChunk("juNk", 0x7FFFFFFF)},
      {"JPEG headers of 22400 x 22400", test::JpegHeadersDeclaring(22400, 22400)},
      {"progressive JPEG headers of 22400 x 22400",
       test::JpegHeadersDeclaring(22400, 22400, {90, true})},
      {"arithmetic JPEG headers of 22400 x 22400",
       test::JpegHeadersDeclaring(22400, 22400, {90, false, true})},
      {"progressive arithmetic JPEG headers of 22400 x 22400",
       test::JpegHeadersDeclaring(22400, 22400, {90, true, true})},
      {"blank Group 4 TIFF page of 20000 x 20000", test::BlankFaxPage(20000, 20000)},
      {"TIFF header of 32000 x 32000 whose strip is missing",
       test::TiffWithItsStripCut(32000, 32000, 0)},
  };
  constexpr long kMostKilobytes = 64 * 1024;
  for (const Row& row : rows) {
    const std::string path = Write(row.bytes, "hostile");
    const pid_t pid = fork();
    if (pid == 0) {
      const long before = PeakResidentKilobytes();
      DecodedImage image;
      DecodeImageFile(path, image);
      _exit(PeakResidentKilobytes() - before > kMostKilobytes ? 1 : 0);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << row.label << ": grew by more than 64 MB (status " << status << ")";
  }
}
#endif

// The new file beside the target has a short name of its own, so a target
// whose name is as long as the system allows can be written.
TEST_F(ConvertToJpegTest, TargetNamesAsLongAsTheSystemAllows) {
  const std::string source = File("a.jpg");
  ASSERT_TRUE(WriteJpeg(source, MakePattern(8, 8, 3)));
  const std::string folder = folder_.Path() + kPathSeparator;
  struct Row {
    const char* label;
    size_t length;  // of the target's name, or on Win32 of its whole path
    int32_t result;
  } rows[] = {
#ifdef _WIN32
      // MAX_PATH holds the path and its terminating zero.
      {"path of 250", 250, kConverted},
      {"path of 259", 259, kConverted},
      // Wine's ANSI calls take longer paths; Windows refuses them.
      {"path of 260", 260, kWriteFailed},
#else
      {"name of 250", 250, kConverted},
      {"name of 254", 254, kConverted},
      {"name of 255", 255, kConverted},
      {"name of 256", 256, kWriteFailed},
#endif
  };
  for (const Row& row : rows) {
#ifdef _WIN32
    if (row.result == kWriteFailed && test::RunningUnderWine()) {
      std::printf("skipped %s: Wine takes paths past MAX_PATH\n", row.label);
      continue;
    }
    ASSERT_LT(folder.size() + 8, row.length) << row.label;
    const std::string target = folder + std::string(row.length - folder.size() - 4, 'n') + ".jpg";
#else
    const std::string target = folder + std::string(row.length - 4, 'n') + ".jpg";
#endif
    EXPECT_EQ(row.result, ConvertToJpeg(source.c_str(), target.c_str(), false, 75, true, 0))
        << row.label;
    EXPECT_EQ(row.result == kConverted, test::PathExists(target)) << row.label;
    DeleteIfExists(target);
    EXPECT_EQ(std::vector<std::string>{"a.jpg"}, test::ListFolder(folder_.Path())) << row.label;
  }
}

#ifndef _WIN32
// Only regular files are opened, and never with a wait: a FIFO given as the
// source, or met in a folder, ends at once. A socket cannot be opened at
// all, and is no regular file either.
TEST_F(ConvertToJpegTest, SpecialFilesEndAtOnce) {
  const std::string fifo = File("pipe");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::string socketPath = File("socket");
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address));
  close(listener);
  ASSERT_EQ(0, symlink(fifo.c_str(), File("link-to-pipe").c_str()));
  ASSERT_TRUE(WriteJpeg(File("a.jpg"), MakePattern(8, 8, 3)));
  ASSERT_EQ(0, symlink(File("a.jpg").c_str(), File("link.jpg").c_str()));
  struct Row {
    const char* label;
    std::string source;
    int32_t result;
    ConvertReason reason;
  } rows[] = {
      {"FIFO", fifo, kNotDecodable, ConvertReason::kNotRegularFile},
      {"link to a FIFO", File("link-to-pipe"), kNotDecodable, ConvertReason::kNotRegularFile},
      {"character device", "/dev/null", kNotDecodable, ConvertReason::kNotRegularFile},
      {"socket", socketPath, kNotDecodable, ConvertReason::kNotRegularFile},
      {"link to a picture", File("link.jpg"), kConverted, ConvertReason::kNone},
  };
  for (const Row& row : rows) {
    const std::string target = File("out.jpg");
    ConvertDetail detail;
    std::future<int32_t> result = std::async(std::launch::async, [&] {
      return ConvertToJpeg(row.source.c_str(), target.c_str(), false, 75, true, 0, &detail);
    });
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << row.label << ": still waiting after 20 s";
      // A writer at the other end lets the blocked open return.
      close(open(fifo.c_str(), O_WRONLY));
    }
    EXPECT_EQ(row.result, result.get()) << row.label;
    EXPECT_EQ(row.reason, detail.reason) << row.label;
    DeleteIfExists(target);
  }
}
#endif

// Pattern characters in the temporary folder's name or the output folder's
// are just characters: every pixel file and every temporary target is
// removed, conversion after conversion.
TEST(ConvertToJpegFoldersTest, FoldersWithPatternCharacters) {
  const char* const names[] = {
      "t[1]",
#ifndef _WIN32
      "t*",
      "t?",
#endif
  };
  for (const char* name : names) {
    ScopedTempDir temp(name);
    TempFolder base;
    const std::string out = base.File(std::string("o") + name);
    ASSERT_TRUE(test::MakeFolder(out)) << name;
    const std::string source = out + kPathSeparator + "a.jpg";
    const std::string target = out + kPathSeparator + "b.jpg";
    ASSERT_TRUE(WriteJpeg(source, MakePattern(8, 8, 3)));
    // More than the 64 names a leaking store would use up.
    for (int i = 0; i < 70; ++i)
      ASSERT_EQ(kConverted, ConvertToJpeg(source.c_str(), target.c_str(), false, 75, true, 0))
          << name << " conversion " << i;
    EXPECT_TRUE(temp.PixelFiles().empty()) << name;
    // A write that fails leaves only what was there.
    DecodedImage wide;
    ASSERT_TRUE(wide.Allocate(70000, 1, 24, 0));
    JpegCodec writer;
    EXPECT_EQ(0, writer.Write(target, wide, 75, true, true, 0)) << name;
    std::vector<std::string> left = test::ListFolder(out);
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::string>{"a.jpg", "b.jpg"}), left) << name;
  }
}

}  // namespace
}  // namespace dropshrink

