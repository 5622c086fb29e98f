#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/image/decoded_image.h"
#include "convert/readers/webp_reader.h"
#include "convert/test_support.h"

namespace dropshrink {
namespace {

using test::Bytes;
using test::PixelBytes;
#ifndef _WIN32
using test::RunTool;
#endif

// 4 x 3, lossless, written by cwebp -lossless -exact from RGBA pixels that
// include transparent ones whose colours must survive.
const Bytes kLosslessAlpha = {
    0x52, 0x49, 0x46, 0x46, 0x78, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50, 0x56, 0x50, 0x38, 0x4c,
    0x6b, 0x00, 0x00, 0x00, 0x2f, 0x03, 0x80, 0x00, 0x10, 0x5f, 0xa0, 0x26, 0x00, 0x08, 0xc6, 0x68,
    0x20, 0xc1, 0x4c, 0xe6, 0xd5, 0x53, 0x06, 0x51, 0x7c, 0x6a, 0x28, 0x8e, 0x24, 0x03, 0x5a, 0x22,
    0x10, 0xa7, 0x1c, 0x79, 0xcb, 0xe7, 0xfe, 0x51, 0xd4, 0x48, 0x0a, 0x43, 0x73, 0x82, 0x81, 0x2a,
    0x0b, 0xd5, 0x58, 0xe0, 0x4d, 0x50, 0x14, 0x00, 0x64, 0xe4, 0x0c, 0xa2, 0xa5, 0xaf, 0x97, 0x18,
    0x92, 0xe8, 0x22, 0x08, 0x5b, 0x00, 0xe0, 0x03, 0x1e, 0xff, 0xe1, 0x33, 0x8b, 0xaa, 0xd8, 0x0a,
    0xa9, 0xcf, 0x49, 0xa6, 0x4f, 0x54, 0xd4, 0xac, 0x6d, 0x5d, 0x9e, 0xb5, 0x76, 0x83, 0x20, 0xdb,
    0x26, 0x99, 0xc5, 0xd8, 0x0e, 0x70, 0x90, 0xab, 0x1c, 0x3a, 0xa2, 0xff, 0xd1, 0x33, 0x03, 0x00};
// Its pixels as alpha, red, green, blue.
const Bytes kLosslessAlphaPixels = {
    0x80, 0xc8, 0x1e, 0x3c, 0xff, 0x0a, 0xfa, 0x5a, 0x00, 0x11, 0x22, 0x33, 0x20, 0x40, 0x50, 0x60,
    0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x04, 0x01, 0x02, 0x03, 0x60, 0x90, 0x80, 0x70,
    0xff, 0x4d, 0x58, 0x63, 0x00, 0x00, 0x00, 0xff, 0xdd, 0xaa, 0xbb, 0xcc, 0x78, 0x12, 0x34, 0x56};

// 6 x 4, lossy (cwebp -q 70), and the pixels dwebp decodes from it.
const Bytes kLossy = {
    0x52, 0x49, 0x46, 0x46, 0x64, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50, 0x56, 0x50, 0x38, 0x20,
    0x58, 0x00, 0x00, 0x00, 0xf0, 0x01, 0x00, 0x9d, 0x01, 0x2a, 0x06, 0x00, 0x04, 0x00, 0x02, 0x40,
    0x38, 0x25, 0xb0, 0x02, 0x74, 0xba, 0x00, 0x02, 0xba, 0x7b, 0xaf, 0xa0, 0x00, 0xfe, 0xef, 0x94,
    0x22, 0xf1, 0xea, 0xaa, 0xc3, 0xf9, 0xb5, 0x0f, 0xdd, 0xe2, 0x71, 0xf4, 0x26, 0x02, 0x77, 0xa6,
    0x51, 0x0d, 0x3d, 0x62, 0xb2, 0x01, 0x0d, 0x94, 0x34, 0x29, 0x30, 0x46, 0x9d, 0xd7, 0x0f, 0x32,
    0x8e, 0x90, 0x4f, 0xe6, 0xfb, 0x90, 0xbe, 0xe9, 0xf6, 0xeb, 0xcd, 0x60, 0xd1, 0xf2, 0x67, 0x68,
    0x54, 0xcd, 0x73, 0x2f, 0xf8, 0x3b, 0xbf, 0x1f, 0x69, 0x77, 0x90, 0x00};
const Bytes kLossyPixels = {0x54, 0x5c, 0x50, 0x52, 0x7e, 0x61, 0x38, 0xa9, 0x6a, 0x29, 0xa1, 0x61,
                            0x41, 0x84, 0x62, 0x38, 0x61, 0x4f, 0x64, 0x52, 0x5b, 0x3c, 0x4d, 0x45,
                            0x5c, 0xb4, 0x8b, 0x3b, 0xa7, 0x79, 0x45, 0x91, 0x7c, 0x32, 0x6f, 0x66,
                            0x56, 0x12, 0x44, 0x27, 0x06, 0x28, 0x1d, 0x43, 0x44, 0x0f, 0x60, 0x57,
                            0x16, 0x73, 0x76, 0x40, 0xa3, 0xaa, 0x9f, 0x41, 0x88, 0x4f, 0x16, 0x4c,
                            0x26, 0x35, 0x4b, 0x0e, 0x51, 0x5a, 0x03, 0x67, 0x75, 0x30, 0xa6, 0xb7};

// A RIFF chunk: tag, little-endian size, payload, a pad byte to even size.
Bytes Chunk(const char* tag, const Bytes& payload) {
  Bytes chunk(tag, tag + 4);
  for (int shift = 0; shift < 32; shift += 8)
    chunk.push_back(static_cast<uint8_t>(payload.size() >> shift));
  chunk.insert(chunk.end(), payload.begin(), payload.end());
  if (payload.size() % 2) chunk.push_back(0);
  return chunk;
}

Bytes Riff(const std::vector<Bytes>& chunks) {
  Bytes body = {'W', 'E', 'B', 'P'};
  for (const Bytes& chunk : chunks) body.insert(body.end(), chunk.begin(), chunk.end());
  Bytes riff = {'R', 'I', 'F', 'F'};
  for (int shift = 0; shift < 32; shift += 8)
    riff.push_back(static_cast<uint8_t>(body.size() >> shift));
  riff.insert(riff.end(), body.begin(), body.end());
  return riff;
}

void PutLe24(Bytes& bytes, uint32_t value) {
  for (int shift = 0; shift < 24; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// A lossless bitstream of width x height whose five codes (green, red,
// blue, alpha, distance) have one symbol each: every pixel is black and
// costs no bits, so the whole picture takes 8 bytes.
Bytes FreeLosslessBitstream(uint32_t width, uint32_t height) {
  Bytes bytes = {0x2F};
  uint32_t pending = 0, count = 0;
  auto put = [&](uint32_t value, uint32_t bits) {
    for (uint32_t i = 0; i < bits; ++i) {
      pending |= ((value >> i) & 1) << count;
      if (++count == 8) {
        bytes.push_back(static_cast<uint8_t>(pending));
        pending = count = 0;
      }
    }
  };
  put(width - 1, 14);
  put(height - 1, 14);
  put(0, 1);  // no alpha
  put(0, 3);  // version 0
  put(0, 3);  // no transform, no colour cache, no meta codes
  for (int code = 0; code < 5; ++code) put(0b0001, 4);  // simple code: one 1-bit symbol, 0
  if (count) bytes.push_back(static_cast<uint8_t>(pending));
  return bytes;
}

Bytes FreeLossless(uint32_t width, uint32_t height) {
  return Riff({Chunk("VP8L", FreeLosslessBitstream(width, height))});
}

// An animation whose first frame is a free 1 x 1 lossless picture at the
// top left corner of a canvas of width x height.
Bytes DotOnCanvas(uint32_t width, uint32_t height) {
  Bytes vp8x = {0x02, 0, 0, 0};  // animation
  PutLe24(vp8x, width - 1);
  PutLe24(vp8x, height - 1);
  const Bytes anim = {0, 0, 0, 0, 0, 0};  // background, loop count
  Bytes anmf;
  for (uint32_t field : {0u, 0u, 0u, 0u, 100u}) PutLe24(anmf, field);  // x, y, w-1, h-1, ms
  anmf.push_back(0);
  const Bytes frame = Chunk("VP8L", FreeLosslessBitstream(1, 1));
  anmf.insert(anmf.end(), frame.begin(), frame.end());
  return Riff({Chunk("VP8X", vp8x), Chunk("ANIM", anim), Chunk("ANMF", anmf)});
}

class WebpReaderTest : public test::EngineTest {
 protected:
  bool Decode(const std::string& path, DecodedImage& image) {
    return test::DecodeWith<WebpReader>(path, image);
  }
};

// These also show, under Wine, that the statically linked libwebp decodes.
TEST_F(WebpReaderTest, EmbeddedLosslessAndLossyFiles) {
  struct Row {
    const char* label;
    const Bytes& file;
    int width, height;
    uint32_t bits;
    const Bytes& pixels;
  } rows[] = {
      {"lossless with alpha keeps alpha first and transparent colours", kLosslessAlpha, 4, 3, 32,
       kLosslessAlphaPixels},
      {"lossy", kLossy, 6, 4, 24, kLossyPixels},
  };
  for (const Row& row : rows) {
    DecodedImage image;
    ASSERT_TRUE(Decode(Write(row.file), image)) << row.label;
    EXPECT_EQ(image.Width(), row.width) << row.label;
    EXPECT_EQ(image.Height(), row.height) << row.label;
    EXPECT_EQ(image.BitsPerPixel(), row.bits) << row.label;
    EXPECT_EQ(PixelBytes(image), row.pixels) << row.label;
    EXPECT_EQ(image.Orientation(), 1) << row.label;
    EXPECT_TRUE(image.IccProfile().empty()) << row.label;
    image.Release();
    EXPECT_EQ(DecodeImageFile(Write(row.file), image), kConverted) << row.label;
    EXPECT_EQ(image.BitsPerPixel(), row.bits) << row.label;
  }
}

// A file that is not WebP says nothing; a WebP file that cannot be
// converted says why. A tiny file that declares a picture larger than it
// can pay for is declined before anything is allocated.
TEST_F(WebpReaderTest, OtherAndDamagedFiles) {
  Bytes wave = kLossy;
  wave[8] = 'W', wave[9] = 'A', wave[10] = 'V', wave[11] = 'E';
  Bytes badChunk = kLossy;
  badChunk[12] = 'Q';  // "VP8 " becomes an unknown chunk: no image in the file
  const Bytes headerOnly(kLossy.begin(), kLossy.begin() + 12);
  const Bytes cutInData(kLossy.begin(), kLossy.begin() + 60);
  const Bytes cutInLossless(kLosslessAlpha.begin(), kLosslessAlpha.begin() + 80);
  Bytes badLossless = kLosslessAlpha;
  badLossless[25] ^= 0xFF;  // inside the first Huffman code
  const Bytes freeBomb = FreeLossless(16384, 16384);
  const Bytes dotBomb = DotOnCanvas(23000, 23000);
  struct Row {
    const char* label;
    Bytes file;
    int open;  // what Open says; a file it takes must then fail to read
    ConvertReason reason;
    std::string what;
    int64_t width, height;  // of a picture too large or implausible
  } rows[] = {
      {"RIFF but WAVE", wave, 0, ConvertReason::kNotAnImage, "", 0, 0},
      {"empty", {}, 0, ConvertReason::kNotAnImage, "", 0, 0},
      {"signature alone", headerOnly, 0, ConvertReason::kUndecodable,
       "the file ends inside its WebP header", 0, 0},
      {"no image chunk", badChunk, 0, ConvertReason::kUndecodable,
       "the WebP file's chunks are damaged", 0, 0},
      {"lossy data cut short", cutInData, 1, ConvertReason::kUndecodable,
       "the file ends inside its first WebP frame", 0, 0},
      {"lossless data cut short", cutInLossless, 1, ConvertReason::kUndecodable,
       "the file ends inside its first WebP frame", 0, 0},
      {"lossless, five one-symbol codes, 16384 x 16384", freeBomb, 0,
       ConvertReason::kImplausibleSize, "", 16384, 16384},
      {"animation, a 1 x 1 frame on a 23000 x 23000 canvas", dotBomb, 0,
       ConvertReason::kImplausibleSize, "", 23000, 23000},
      {"animation on a 40000 x 40000 canvas", DotOnCanvas(40000, 40000), 0,
       ConvertReason::kTooLarge, "", 40000, 40000},
  };
  for (const Row& row : rows) {
    const std::string path = Write(row.file);
    test::ExpectNotDecoded<WebpReader>(path, row.open, row.label);
    DecodedImage image;
    ConvertDetail detail;
    EXPECT_EQ(DecodeImageFile(path, image, &detail), kNotDecodable) << row.label;
    EXPECT_EQ(detail.reason, row.reason) << row.label;
    EXPECT_EQ(detail.what, row.what) << row.label;
    EXPECT_EQ(detail.width, row.width) << row.label;
    EXPECT_EQ(detail.height, row.height) << row.label;
    if (row.reason == ConvertReason::kImplausibleSize) {
      EXPECT_EQ(detail.bytes, static_cast<int64_t>(row.file.size())) << row.label;
    }
  }
  // Found by libwebp once the picture is allocated.
  DecodedImage image;
  ConvertDetail detail;
  EXPECT_EQ(DecodeImageFile(Write(badLossless), image, &detail), kNotDecodable);
  EXPECT_EQ(detail.reason, ConvertReason::kUndecodable);
  EXPECT_EQ(detail.what, "the WebP picture data is damaged");
}

// Pixels that cost no bits, of a free lossless picture or of a canvas an
// animation's first frame leaves bare, convert up to 16.7 million (4096 x
// 4096); past that a file must pay for its pixels.
TEST_F(WebpReaderTest, FreePixelsHaveABudget) {
  struct Row {
    const char* label;
    Bytes file;
    int32_t result;
    ConvertReason reason;
  } rows[] = {
      {"free lossless picture of 4096 x 4096", FreeLossless(4096, 4096), kConverted,
       ConvertReason::kNone},
      {"free lossless picture of 4097 x 4096", FreeLossless(4097, 4096), kNotDecodable,
       ConvertReason::kImplausibleSize},
      {"dot on a 4096 x 4096 canvas", DotOnCanvas(4096, 4096), kConverted, ConvertReason::kNone},
      {"dot on a 4096 x 4097 canvas", DotOnCanvas(4096, 4097), kNotDecodable,
       ConvertReason::kImplausibleSize},
  };
  for (const Row& row : rows) {
    DecodedImage image;
    ConvertDetail detail;
    EXPECT_EQ(DecodeImageFile(Write(row.file), image, &detail), row.result) << row.label;
    EXPECT_EQ(detail.reason, row.reason) << row.label;
    if (row.result != kConverted) continue;
    EXPECT_EQ(image.Width(), 4096) << row.label;
    EXPECT_EQ(image.Height(), 4096) << row.label;
    // Black and transparent black alike.
    const Bytes pixels = PixelBytes(image);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), static_cast<long>(pixels.size()))
        << row.label;
  }
}

}  // namespace
}  // namespace dropshrink

#ifndef _WIN32
namespace dropshrink {
namespace {

// RGB or RGBA samples for cwebp: a PPM or a PAM.
void WritePnm(const std::string& path, int width, int height, int channels) {
  std::string header =
      channels == 3 ? "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n"
                    : "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                          "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  Bytes bytes(header.begin(), header.end());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      bytes.push_back(static_cast<uint8_t>(x * 7 + y * 3));
      bytes.push_back(static_cast<uint8_t>(200 - x * 5 + y * 11));
      bytes.push_back(static_cast<uint8_t>((x * y) * 13));
      // Fully transparent, half and opaque pixels, in bands.
      if (channels == 4) bytes.push_back(static_cast<uint8_t>(((x + y) % 5) * 63 + (x % 2)));
    }
  }
  ASSERT_TRUE(test::WriteFileBytes(path, bytes));
}

// Compares a decoded image with a reference PAM of RGBA samples placed at
// (left, top) on the image; pixels outside it must be zero. A 24-bit image
// must match a reference that is opaque where it covers the image.
void ExpectMatches(const DecodedImage& image, const test::PnmImage& reference, int left, int top,
                   const std::string& label) {
  ASSERT_EQ(reference.channels, 4) << label;
  const int bytes = static_cast<int>(image.BitsPerPixel() / 8);
  int mismatches = 0;
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      const uint8_t* p = image.Row(y) + x * bytes;
      const int rx = x - left, ry = y - top;
      const bool inside = rx >= 0 && ry >= 0 && rx < reference.width && ry < reference.height;
      uint16_t want[4] = {0, 0, 0, 0};  // R, G, B, A
      if (inside)
        for (int c = 0; c < 4; ++c)
          want[c] =
              reference.samples[(size_t{static_cast<size_t>(ry)} * reference.width + rx) * 4 + c];
      const int have[4] = {bytes == 4 ? p[1] : p[0], bytes == 4 ? p[2] : p[1],
                           bytes == 4 ? p[3] : p[2], bytes == 4 ? p[0] : (inside ? 255 : 0)};
      for (int c = 0; c < 4; ++c) {
        if (have[c] != want[c] && ++mismatches <= 5)
          ADD_FAILURE() << label << ": pixel " << x << "," << y << " channel " << c << " is "
                        << have[c] << ", reference " << want[c];
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << label;
}

// cwebp encodes, dwebp (libwebp's own decoder front) decodes the same file:
// every sample must agree, alpha included.
TEST_F(WebpReaderTest, AgreesWithDwebp) {
  if (!test::HaveCommand("cwebp") || !test::HaveCommand("dwebp"))
    GTEST_SKIP() << "cwebp/dwebp (the webp package) not installed";
  struct Row {
    const char* label;
    int channels;
    const char* options;
  } rows[] = {
      {"lossy", 3, "-q 80"},
      {"lossless", 3, "-lossless"},
      {"lossy with alpha", 4, "-q 80 -alpha_q 100 -exact"},
      {"lossless with alpha", 4, "-lossless -exact"},
      {"lossy with lossy alpha", 4, "-q 50 -alpha_q 40"},
  };
  for (const Row& row : rows) {
    const std::string source = File("source.pam"), webp = File("picture.webp");
    const std::string reference = File("reference.pam");
    WritePnm(source, 37, 23, row.channels);
    RunTool("cwebp -quiet " + std::string(row.options) + " '" + source + "' -o '" + webp + "'");
    RunTool("dwebp -quiet -pam '" + webp + "' -o '" + reference + "'");
    DecodedImage image;
    ASSERT_TRUE(Decode(webp, image)) << row.label;
    EXPECT_EQ(image.BitsPerPixel(), row.channels == 4 ? 32u : 24u) << row.label;
    const test::PnmImage want = test::ReadPnm(reference);
    ASSERT_EQ(image.Width(), want.width) << row.label;
    ASSERT_EQ(image.Height(), want.height) << row.label;
    ExpectMatches(image, want, 0, 0, row.label);
  }
}

// The first frame of an animation sits on the canvas at its offset; the
// rest of the canvas is transparent black. The frame's pixels are dwebp's.
TEST_F(WebpReaderTest, AnimationGivesItsFirstFrameOnTheCanvas) {
  if (!test::HaveCommand("cwebp") || !test::HaveCommand("dwebp") || !test::HaveCommand("webpmux"))
    GTEST_SKIP() << "cwebp/dwebp/webpmux (the webp package) not installed";
  struct Row {
    const char* label;
    int channels;
    const char* options;
    int width, height, left, top;  // of the first frame; the second fills the canvas
  } rows[] = {
      {"lossless frame with alpha, offset", 4, "-lossless -exact", 10, 8, 6, 4},
      {"lossy frame without alpha, offset", 3, "-q 80", 10, 8, 2, 8},
      {"frame covering the canvas", 3, "-q 80", 24, 16, 0, 0},
  };
  for (const Row& row : rows) {
    const std::string first = File("first.webp"), second = File("second.webp");
    const std::string anim = File("anim.webp"), reference = File("reference.pam");
    WritePnm(File("first.pam"), row.width, row.height, row.channels);
    WritePnm(File("second.pam"), 24, 16, 3);
    RunTool("cwebp -quiet " + std::string(row.options) + " '" + File("first.pam") + "' -o '" +
            first + "'");
    RunTool("cwebp -quiet -q 60 '" + File("second.pam") + "' -o '" + second + "'");
    RunTool("webpmux -frame '" + first + "' +100+" + std::to_string(row.left) + "+" +
            std::to_string(row.top) + " -frame '" + second + "' +100 -loop 0 -o '" + anim +
            "' >/dev/null 2>&1");
    RunTool("dwebp -quiet -pam '" + first + "' -o '" + reference + "'");
    DecodedImage image;
    ASSERT_TRUE(Decode(anim, image)) << row.label;
    EXPECT_EQ(image.Width(), 24) << row.label;
    EXPECT_EQ(image.Height(), 16) << row.label;
    EXPECT_EQ(image.BitsPerPixel(), row.channels == 4 ? 32u : 24u) << row.label;
    ExpectMatches(image, test::ReadPnm(reference), row.left, row.top, row.label);
  }
}

// A flat picture (one colour) or a simple one (a ramp of 4100 shades in
// red and green) as a PPM for cwebp, and the sample each pixel must have.
struct LargePicture {
  const char* name;
  bool flat;
  uint8_t Sample(int x, int channel) const {
    if (flat) return static_cast<uint8_t>(0x33 * (channel + 1));
    return static_cast<uint8_t>(channel == 0 ? x & 0xFF : channel == 1 ? x >> 8 : 0x40);
  }
};

void WriteLargePpm(const std::string& path, const LargePicture& picture, int width, int height) {
  const std::string header =
      "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  Bytes bytes(header.begin(), header.end());
  Bytes row;
  for (int x = 0; x < width; ++x)
    for (int c = 0; c < 3; ++c) row.push_back(picture.Sample(x, c));
  for (int y = 0; y < height; ++y) bytes.insert(bytes.end(), row.begin(), row.end());
  ASSERT_TRUE(test::WriteFileBytes(path, bytes));
}

// What cwebp -lossless writes of a large flat or simple picture is tiny
// (712 bytes for a flat 4100 x 4100) yet converts, every pixel as it was:
// the encoder pays for its pixels. With -z 0 it codes a flat picture in
// pixels that cost nothing, which convert only within the budget.
TEST_F(WebpReaderTest, LargeFlatPicturesFromCwebp) {
  if (!test::HaveCommand("cwebp")) GTEST_SKIP() << "cwebp (the webp package) not installed";
  const LargePicture flat = {"flat", true}, ramp = {"ramp", false};
  struct Row {
    const char* label;
    const LargePicture& picture;
    int width, height;
    const char* options;
    int32_t result;
  } rows[] = {
      {"flat 4100 x 4100", flat, 4100, 4100, "-lossless", kConverted},
      {"ramp 4100 x 4100", ramp, 4100, 4100, "-lossless", kConverted},
      {"flat 4096 x 4096, -z 0", flat, 4096, 4096, "-lossless -z 0", kConverted},
      {"flat 4100 x 4100, -z 0", flat, 4100, 4100, "-lossless -z 0", kNotDecodable},
  };
  for (const Row& row : rows) {
    const std::string source = File("large.ppm"), webp = File("large.webp");
    WriteLargePpm(source, row.picture, row.width, row.height);
    RunTool("cwebp -quiet " + std::string(row.options) + " '" + source + "' -o '" + webp + "'");
    DecodedImage image;
    ConvertDetail detail;
    ASSERT_EQ(DecodeImageFile(webp, image, &detail), row.result) << row.label;
    if (row.result != kConverted) {
      EXPECT_EQ(detail.reason, ConvertReason::kImplausibleSize) << row.label;
      continue;
    }
    ASSERT_EQ(image.Width(), row.width) << row.label;
    ASSERT_EQ(image.Height(), row.height) << row.label;
    ASSERT_EQ(image.BitsPerPixel(), 24u) << row.label;
    int mismatches = 0;
    for (int y = 0; y < row.height; ++y) {
      const uint8_t* p = image.Row(y);
      for (int x = 0; x < row.width; ++x)
        for (int c = 0; c < 3; ++c)
          if (*p++ != row.picture.Sample(x, c) && ++mismatches <= 5)
            ADD_FAILURE() << row.label << ": pixel " << x << "," << y << " channel " << c;
    }
    EXPECT_EQ(mismatches, 0) << row.label;
  }
}

// An animation whose first frame is small on a canvas larger than the
// budget converts when the file pays for the canvas, as one does whose
// later frames cover it.
TEST_F(WebpReaderTest, SmallFirstFrameOnALargeCanvas) {
  if (!test::HaveCommand("cwebp") || !test::HaveCommand("dwebp") || !test::HaveCommand("webpmux"))
    GTEST_SKIP() << "cwebp/dwebp/webpmux (the webp package) not installed";
  const std::string first = File("first.webp"), second = File("second.webp");
  const std::string anim = File("anim.webp"), reference = File("reference.pam");
  WritePnm(File("first.pam"), 16, 12, 4);
  WriteLargePpm(File("second.ppm"), {"ramp", false}, 4100, 4100);
  RunTool("cwebp -quiet -lossless -exact '" + File("first.pam") + "' -o '" + first + "'");
  RunTool("cwebp -quiet -q 60 '" + File("second.ppm") + "' -o '" + second + "'");
  RunTool("webpmux -frame '" + first + "' +100+30+20 -frame '" + second + "' +100 -loop 0 -o '" +
          anim + "' >/dev/null 2>&1");
  RunTool("dwebp -quiet -pam '" + first + "' -o '" + reference + "'");
  DecodedImage image;
  ASSERT_TRUE(Decode(anim, image));
  EXPECT_EQ(image.Width(), 4100);
  EXPECT_EQ(image.Height(), 4100);
  ExpectMatches(image, test::ReadPnm(reference), 30, 20, "first frame");
}

// The ICCP chunk becomes the image's profile and the EXIF chunk's
// Orientation the image's; the pixels stay as stored.
TEST_F(WebpReaderTest, ProfileAndExifChunks) {
  if (!test::HaveCommand("cwebp") || !test::HaveCommand("webpmux"))
    GTEST_SKIP() << "cwebp/webpmux (the webp package) not installed";
  Bytes profile(531);
  for (size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<uint8_t>(i * 29 + 3);
  // A little-endian TIFF header with one IFD entry: Orientation 6.
  const Bytes exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
                      0,   1,   0,  0, 0, 6, 0, 0, 0, 0, 0,    0,    0};
  const std::string plain = File("plain.webp"), tagged = File("tagged.webp");
  WritePnm(File("source.pam"), 13, 9, 3);
  RunTool("cwebp -quiet -lossless '" + File("source.pam") + "' -o '" + plain + "'");
  RunTool("webpmux -set icc '" + Write(profile, "profile.icc") + "' '" + plain + "' -o '" +
          File("icc.webp") + "' >/dev/null 2>&1");
  RunTool("webpmux -set exif '" + Write(exif, "exif.bin") + "' '" + File("icc.webp") + "' -o '" +
          tagged + "' >/dev/null 2>&1");
  DecodedImage withChunks, without;
  ASSERT_TRUE(Decode(tagged, withChunks));
  ASSERT_TRUE(Decode(plain, without));
  EXPECT_EQ(withChunks.IccProfile(), profile);
  EXPECT_TRUE(without.IccProfile().empty());
  EXPECT_EQ(withChunks.Orientation(), 6);
  EXPECT_EQ(without.Orientation(), 1);
  EXPECT_EQ(PixelBytes(withChunks), PixelBytes(without));
}

}  // namespace
}  // namespace dropshrink
#endif
