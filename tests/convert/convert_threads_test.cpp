// The engine on several threads at once, as the batch runs it: every
// reader's format converted by every thread, all of them starting together,
// must give the bytes that one conversion at a time gives. Under
// ThreadSanitizer (scripts/tsan.sh) this is the test that makes the readers
// and the libraries beneath them meet. The sources are made by the image
// tools, so the test runs on native builds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "convert/convert.h"
#include "convert/image/decoded_image.h"
#include "convert/jpeg_codec.h"
#include "convert/encode/row_feed.h"
#include "convert/test_support.h"

namespace dropshrink {
namespace {

#ifndef _WIN32

using test::Bytes;
using test::ReadFileBytes;
using test::RunTool;

using EngineThreadsTest = test::EngineTest;

// How each source is made from one photo-like picture (in: a PNG without
// alpha, alpha: the same with an alpha ramp), by tools nobody here wrote.
struct Source {
  const char* name;
  const char* command;
};

const Source kSources[] = {
    {"baseline.jpg", "convert '{in}' -quality 90 '{out}'"},
    {"progressive.jpg", "convert '{in}' -quality 90 -interlace JPEG '{out}'"},
    {"picture.bmp", "convert '{in}' BMP3:'{out}'"},
    {"lzw.tif", "convert '{in}' -compress lzw '{out}'"},
    {"jpeg.tif", "convert '{in}' -compress jpeg '{out}'"},
    {"picture.png", "convert '{in}' PNG24:'{out}'"},
    {"interlaced-alpha.png", "convert '{alpha}' -interlace PNG PNG32:'{out}'"},
    {"lossy-alpha.webp", "cwebp -quiet -q 80 '{alpha}' -o '{out}'"},
    {"lossless.webp", "cwebp -quiet -lossless '{in}' -o '{out}'"},
    {"picture.heic", "heif-enc -q 60 '{in}' -o '{out}' >/dev/null"},
    {"picture.pcx", "convert '{in}' PCX:'{out}'"},
    {"picture.pcd", "convert '{in}' PCD:'{out}'"},
};

std::string Fill(std::string command, const std::string& key, const std::string& value) {
  for (size_t at; (at = command.find(key)) != std::string::npos;)
    command.replace(at, key.size(), value);
  return command;
}

TEST_F(EngineThreadsTest, EveryFormatOnSeveralThreadsAtOnce) {
  for (const char* tool : {"convert", "cwebp", "heif-enc"}) {
    if (!test::HaveCommand(tool))
      GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
  }
  // The size of a Photo CD base image, which every source shares.
  const std::string in = File("in.png");
  const std::string alpha = File("alpha.png");
  ASSERT_NO_FATAL_FAILURE(
      RunTool("convert -size 768x512 -seed 5 plasma:fractal -depth 8 PNG24:'" + in + "'"));
  ASSERT_NO_FATAL_FAILURE(
      RunTool("convert '" + in + "' \\( -size 512x768 gradient: -rotate 90 \\) " +
              "-alpha off -compose copy_opacity -composite PNG32:'" + alpha + "'"));
  std::vector<std::string> sources;
  for (const Source& source : kSources) {
    const std::string out = File(source.name);
    ASSERT_NO_FATAL_FAILURE(
        RunTool(Fill(Fill(Fill(source.command, "{in}", in), "{alpha}", alpha), "{out}", out)));
    sources.push_back(out);
  }
  // ImageMagick writes a pac of 788,480 bytes; the reader takes one of a
  // megabyte or more.
  Bytes pac = ReadFileBytes(sources.back());
  pac.resize(1048576);
  ASSERT_TRUE(test::WriteFileBytes(sources.back(), pac));

  // One at a time: every source converts.
  std::vector<Bytes> expected;
  for (size_t i = 0; i < sources.size(); ++i) {
    const std::string target = File("expected" + std::to_string(i) + ".jpg");
    ASSERT_EQ(ConvertToJpeg(sources[i].c_str(), target.c_str(), false, 75, true, 0), kConverted)
        << kSources[i].name;
    expected.push_back(ReadFileBytes(target));
  }

  // Four threads, each converting every source, each starting at another
  // one, released together.
  constexpr size_t kThreads = 4;
  std::mutex mutex;
  std::condition_variable allReady;
  size_t ready = 0;
  std::vector<std::vector<int32_t>> results(kThreads, std::vector<int32_t>(sources.size()));
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        ++ready;
        allReady.notify_all();
        allReady.wait(lock, [&] { return ready == kThreads; });
      }
      for (size_t n = 0; n < sources.size(); ++n) {
        const size_t i = (n + t * 3) % sources.size();
        const std::string target = File(std::to_string(t) + "-" + std::to_string(i) + ".jpg");
        results[t][i] = ConvertToJpeg(sources[i].c_str(), target.c_str(), false, 75, true, 0);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (size_t t = 0; t < kThreads; ++t) {
    for (size_t i = 0; i < sources.size(); ++i) {
      const std::string label = std::string(kSources[i].name) + " on thread " + std::to_string(t);
      EXPECT_EQ(results[t][i], kConverted) << label;
      EXPECT_TRUE(ReadFileBytes(File(std::to_string(t) + "-" + std::to_string(i) + ".jpg")) ==
                  expected[i])
          << label << ": not the bytes of a conversion on its own";
    }
  }
}

// A conversion encodes the rows of a JPEG, a non-interlaced PNG or a BMP
// while the reader decodes the rest. Whatever the timing, the file is the
// one the whole decoded picture gives, and a source that fails half way
// leaves the target as it was.
TEST_F(EngineThreadsTest, RowsEncodedWhileDecodingGiveTheWholePicturesBytes) {
  for (const char* tool : {"convert", "exiftool"}) {
    if (!test::HaveCommand(tool))
      GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
  }
  const std::string in = File("in.png");
  ASSERT_NO_FATAL_FAILURE(
      RunTool("convert -size 900x700 -seed 9 plasma:fractal -depth 8 PNG24:'" + in + "'"));
  const Source kStreamed[] = {
      {"baseline.jpg", "convert '{in}' -quality 90 '{out}'"},
      {"progressive.jpg", "convert '{in}' -quality 90 -interlace JPEG '{out}'"},
      {"grey.jpg", "convert '{in}' -colorspace Gray -quality 90 '{out}'"},
      {"cmyk.jpg", "convert '{in}' -colorspace CMYK -quality 90 '{out}'"},
      {"bottom-up.bmp", "convert '{in}' BMP3:'{out}'"},
      {"palette.bmp", "convert '{in}' -colors 200 -type Palette BMP3:'{out}'"},
      {"rgb.png", "convert '{in}' PNG24:'{out}'"},
      {"deep.png", "convert '{in}' PNG48:'{out}'"},
      {"palette.png", "convert '{in}' PNG8:'{out}'"},
      {"turned.png", "convert '{in}' PNG24:'{out}' && exiftool -q -n -Orientation=6 "
                     "-overwrite_original '{out}'"},
      {"turned.jpg", "convert '{in}' -quality 90 '{out}' && exiftool -q -n -Orientation=8 "
                     "-overwrite_original '{out}'"},
  };
  std::vector<std::pair<std::string, std::string>> sources;
  for (const Source& source : kStreamed) {
    const std::string out = File(source.name);
    ASSERT_NO_FATAL_FAILURE(RunTool(Fill(Fill(source.command, "{in}", in), "{out}", out)));
    sources.emplace_back(source.name, out);
  }
  // A PNG whose orientation comes only after its rows, which are encoded
  // upright by then: it is written again, turned.
  const Bytes trailing = test::WithPngChunkAtTheEnd(ReadFileBytes(File("turned.png")), "eXIf");
  ASSERT_FALSE(trailing.empty()) << "exiftool wrote no eXIf";
  ASSERT_TRUE(test::WriteFileBytes(File("trailing-exif.png"), trailing));
  sources.emplace_back("trailing-exif.png", File("trailing-exif.png"));

  for (const auto& [name, path] : sources) {
    DecodedImage whole;
    ASSERT_EQ(DecodeImageFile(path, whole), kConverted) << name;
    const std::string expected = File(name + ".whole.jpg");
    JpegCodec writer;
    ASSERT_EQ(writer.Write(expected, whole, 75, true, true, 0), 1) << name;
    const std::string target = File(name + ".jpg");
    ASSERT_EQ(ConvertToJpeg(path.c_str(), target.c_str(), false, 75, true, 0), kConverted) << name;
    EXPECT_TRUE(ReadFileBytes(target) == ReadFileBytes(expected)) << name;
  }
  EXPECT_TRUE(ReadFileBytes(File("trailing-exif.png.jpg")) ==
              ReadFileBytes(File("turned.png.jpg")));
  EXPECT_FALSE(ReadFileBytes(File("trailing-exif.png.jpg")) == ReadFileBytes(File("rgb.png.jpg")));

  // Cut after 60 % of their rows: the encoder has begun, the decode fails.
  for (const char* name : {"rgb.png", "bottom-up.bmp", "palette.bmp"}) {
    Bytes cut = ReadFileBytes(File(name));
    cut.resize(cut.size() * 6 / 10);
    const std::string source = File(std::string("cut-") + name);
    ASSERT_TRUE(test::WriteFileBytes(source, cut));
    const std::string target = File(std::string("cut-") + name + ".jpg");
    const Bytes before = {'o', 'l', 'd'};
    ASSERT_TRUE(test::WriteFileBytes(target, before));
    EXPECT_EQ(ConvertToJpeg(source.c_str(), target.c_str(), false, 75, true, 0), kNotDecodable)
        << name;
    EXPECT_TRUE(ReadFileBytes(target) == before) << name << ": the target was touched";
  }
}

#endif

}  // namespace
}  // namespace dropshrink
