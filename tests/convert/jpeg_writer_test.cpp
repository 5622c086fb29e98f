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
#include "convert/encode/jpeg_writer.h"
#include "convert/encode/memory_sink.h"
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
using ConvertToJpegTest = test::EngineTest;

TEST(JpegWriterTest, WriterLayoutAndDepths) {
  ScopedTempDir temp;
  TempFolder folder;
  const std::string target = folder.File("out.jpg");
  struct Row {
    const char* label;
    uint32_t bits;
    int32_t paletteSize;
    bool colour;
    int components;
  } rows[] = {
      {"24-bit colour", 24, 0, true, 3}, {"24-bit grey", 24, 0, false, 1},
      {"32-bit colour", 32, 0, true, 3}, {"palette grey", 8, 2, false, 1},
      {"grey colour", 8, 0, true, 3},
  };
  for (const Row& row : rows) {
    DecodedImage image;
    ASSERT_TRUE(image.Allocate(16, 16, row.bits, row.paletteSize)) << row.label;
    if (row.paletteSize) {
      // Indices 0 and 1 map to white and black: the file shows the palette
      // colours, not the index values.
      image.Palette()[0] = PaletteEntry{255, 255, 255};
      image.Palette()[1] = PaletteEntry{0, 0, 0};
      for (int i = 0; i < 256; ++i) image.Pixels()[i] = (i / 16) % 2;
    } else if (row.bits == 32) {
      // Alpha varies, colour does not: the output must be flat.
      for (int i = 0; i < 256; ++i) {
        uint8_t* p = image.Pixels() + 4 * i;
        p[0] = static_cast<uint8_t>(i);
        p[1] = 200;
        p[2] = 100;
        p[3] = 50;
      }
    }
    JpegCodec writer;
    ASSERT_EQ(1, writer.Write(target, image, 75, row.colour, true, 0)) << row.label;
    RawImage out = test::ReadJpeg(target);
    EXPECT_EQ(row.components, out.components) << row.label;
    if (row.paletteSize) {
      EXPECT_GT(out.samples[0], 240) << row.label;
      EXPECT_LT(out.samples[16], 15) << row.label;
    }
    if (row.bits == 32) {
      for (size_t i = 0; i < out.samples.size(); i += 3) {
        ASSERT_NEAR(200, out.samples[i], 3) << row.label;
        ASSERT_NEAR(100, out.samples[i + 1], 3) << row.label;
        ASSERT_NEAR(50, out.samples[i + 2], 3) << row.label;
      }
    }
  }
  EXPECT_TRUE(temp.PixelFiles().empty());
}

TEST(JpegWriterTest, ColourOutputIsBaselineJfifWithSubsampledChroma) {
  ScopedTempDir temp;
  TempFolder folder;
  DecodedImage image;
  ASSERT_TRUE(image.Allocate(32, 32, 24, 0));
  JpegCodec writer;
  ASSERT_EQ(1, writer.Write(folder.File("o.jpg"), image, 75, true, true, 0));
  std::vector<uint8_t> bytes = test::ReadFileBytes(folder.File("o.jpg"));
  ASSERT_GT(bytes.size(), 20u);
  // SOI, then the JFIF APP0 segment.
  EXPECT_EQ(0xFF, bytes[0]);
  EXPECT_EQ(0xD8, bytes[1]);
  EXPECT_EQ(0xE0, bytes[3]);
  EXPECT_EQ(0, memcmp(&bytes[6], "JFIF", 5));
  // The baseline frame header: three components, Y sampled 2x2, Cb and Cr 1x1.
  size_t sof = 0;
  for (size_t i = 2; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
      sof = i;
      break;
    }
  ASSERT_NE(0u, sof);
  EXPECT_EQ(3, bytes[sof + 9]);
  EXPECT_EQ(0x22, bytes[sof + 11]);
  EXPECT_EQ(0x11, bytes[sof + 14]);
  EXPECT_EQ(0x11, bytes[sof + 17]);
}

// A write that fails after the target was chosen must leave an existing
// target exactly as it was, and no partial file beside it.
TEST(JpegWriterTest, FailedWriteLeavesExistingTargetIntact) {
  ScopedTempDir temp;
  TempFolder folder;
  const std::string target = folder.File("keep.jpg");
  const std::vector<uint8_t> before = {1, 2, 3, 4, 5};
  ASSERT_TRUE(WriteFileBytes(target, before));
  // Wider than a JPEG frame may be: libjpeg stops in jpeg_start_compress.
  DecodedImage image;
  ASSERT_TRUE(image.Allocate(70000, 1, 24, 0));
  JpegCodec writer;
  EXPECT_EQ(0, writer.Write(target, image, 75, true, true, 0));
  EXPECT_EQ(before, ReadFileBytes(target));
  EXPECT_EQ(std::vector<std::string>{"keep.jpg"}, test::ListFolder(folder.Path()));
  // The codec is usable again after the failure.
  ASSERT_TRUE(image.Allocate(4, 4, 24, 0));
  EXPECT_EQ(1, writer.Write(target, image, 75, true, true, 0));
  EXPECT_NE(before, ReadFileBytes(target));
}

TEST(JpegWriterTest, WriterRefusesBadArgumentsAndEmptyImages) {
  ScopedTempDir temp;
  TempFolder folder;
  DecodedImage empty, image;
  ASSERT_TRUE(image.Allocate(2, 2, 24, 0));
  JpegCodec writer;
  EXPECT_EQ(0, writer.Write(folder.File("a.jpg"), empty, 75, true, true, 0));
  EXPECT_EQ(0, writer.Write(folder.File("a.jpg"), image, 0, true, true, 0));
  EXPECT_EQ(0, writer.Write(folder.File("a.jpg"), image, 75, true, true, 101));
  EXPECT_TRUE(test::ListFolder(folder.Path()).empty());
}

// Either encoder into memory gives the bytes it gives a file, whatever the
// memory had to grow to; a limit keeps a file that fits and leaves the
// target alone when it does not, telling the size either way.
// jpegli writes "file:line: words" into 80 characters; from a deep build
// folder the words are cut off and only a path is left.
TEST(JpegWriterTest, EncoderMessagesBecomeWordsForTheUser) {
  struct Row {
    const char* text;
    const char* words;
  };
  const Row rows[] = {
      {"lib/jpegli/memory_manager.cc:58: Out of memory", "Out of memory"},
      {"/var/cache/dropshrink/win32-deps-r6-02fa74babc96/build/jpegli/src/lib/jpegli/memory_man",
       "the JPEG encoder stopped"},
      {"C:\\build\\lib\\jpegli\\encode.cc:9", "the JPEG encoder stopped"},
      {"Bogus marker length", "Bogus marker length"},
      {"Improper call to JPEG library in state 100", "Improper call to JPEG library in state 100"},
  };
  for (const Row& row : rows) EXPECT_EQ(EncoderWords(row.text), row.words) << row.text;
}

TEST(JpegWriterTest, MemoryAndLimitsGiveTheFilesBytes) {
  ScopedTempDir temp;
  TempFolder folder;
  DecodedImage image;
  const RawImage pattern = MakePattern(1200, 900, 3);
  ASSERT_TRUE(image.Allocate(1200, 900, 24, 0));
  std::copy(pattern.samples.begin(), pattern.samples.end(), image.Pixels());
  const std::string target = folder.File("limit.jpg");
  for (JpegEncoder encoder : {JpegEncoder::kJpegli, JpegEncoder::kLibjpegTurbo}) {
    for (bool progressive : {false, true}) {
      const std::string label = std::string(encoder == JpegEncoder::kJpegli ? "jpegli" : "libjpeg") +
                                (progressive ? " progressive" : " baseline");
      EncodeSettings settings;
      settings.encoder = encoder;
      settings.progressive = progressive;
      ASSERT_EQ(kJpegWritten, WriteJpeg(target, image, settings)) << label;
      const Bytes file = ReadFileBytes(target);
      ASSERT_GT(file.size(), 64u << 10) << label << ": the memory grows at least once";
      MemorySink memory;
      ASSERT_EQ(1, EncodeJpeg(image, settings, &memory)) << label;
      EXPECT_EQ(file, Bytes(memory.Data(), memory.Data() + memory.Size())) << label;
      // A frame header of the kind asked for.
      const size_t frame = test::FrameHeaderOffset(file);
      ASSERT_NE(0u, frame) << label;
      EXPECT_EQ(progressive ? 0xC2 : 0xC0, file[frame + 1]) << label;

      const std::vector<uint8_t> before = {1, 2, 3};
      ASSERT_TRUE(WriteFileBytes(target, before));
      int64_t bytes = 0;
      EXPECT_EQ(kJpegOverLimit, WriteJpeg(target, image, settings, nullptr, nullptr,
                                          static_cast<int64_t>(file.size()) - 1, &bytes))
          << label;
      EXPECT_EQ(static_cast<int64_t>(file.size()), bytes) << label;
      EXPECT_EQ(before, ReadFileBytes(target)) << label;
      EXPECT_EQ(std::vector<std::string>{"limit.jpg"}, test::ListFolder(folder.Path())) << label;
      EXPECT_EQ(kJpegWritten, WriteJpeg(target, image, settings, nullptr, nullptr,
                                        static_cast<int64_t>(file.size()), &bytes))
          << label;
      EXPECT_EQ(file, ReadFileBytes(target)) << label;
    }
  }
  image.Release();
  EXPECT_TRUE(temp.PixelFiles().empty());
}

#ifndef _WIN32
// libjpeg-turbo's own command-line tools are an independent encoder front:
// with libjpeg-turbo's encoder, our bytes must equal what
// `djpeg | cjpeg -quality 75 -optimize` writes from the same source, which
// pins every encoder setting the program makes and the pixels it hands the
// encoder, whichever it is.
TEST(JpegOracleTest, OutputEqualsDjpegCjpegPipeline) {
  if (!test::HaveCommand("djpeg") || !test::HaveCommand("cjpeg"))
    GTEST_SKIP() << "djpeg/cjpeg (libjpeg-turbo-progs) not installed";
  ScopedTempDir temp;
  TempFolder folder;
  struct Row {
    const char* label;
    int width, height, components;
    JpegOptions options;
  } rows[] = {
      {"colour q90", 333, 222, 3, {90}},
      {"grey", 100, 61, 1, {80}},
      {"progressive", 257, 129, 3, {85, true}},
      {"odd sizes", 17, 3, 3, {100}},
  };
  for (const Row& row : rows) {
    const std::string source = folder.File("src.jpg");
    const std::string ours = folder.File("ours.jpg");
    const std::string theirs = folder.File("theirs.jpg");
    ASSERT_TRUE(WriteJpeg(source, MakePattern(row.width, row.height, row.components), row.options));
    ASSERT_EQ(kConverted, ConvertToJpeg(source.c_str(), ours.c_str(), LibjpegTurboOptions()))
        << row.label;
    // Grey sources decode to PGM, which cjpeg would keep grey: ask djpeg for
    // colour so the reference is a colour file, as ours is.
    const std::string command =
        "djpeg -rgb '" + source + "' | cjpeg -quality 75 -optimize > '" + theirs + "'";
    ASSERT_EQ(0, std::system(command.c_str())) << row.label;
    EXPECT_EQ(ReadFileBytes(theirs), ReadFileBytes(ours)) << row.label;
  }
}
#endif

}  // namespace
}  // namespace dropshrink
