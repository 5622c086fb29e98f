// Helpers shared by the engine's tests: private temporary folders, files
// made by code, and a look at the engine's temporary pixel files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "convert/convert.h"
#include "convert/image/decoded_image.h"

namespace dropshrink {
namespace test {

using Bytes = std::vector<uint8_t>;

// A fresh folder, removed with its contents when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  // Path() + separator + name.
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

// Points the engine's temporary folder (TMPDIR, or TMP and TEMP on Win32) at
// a private folder for the life of the object, so tests can count the pixel
// files the engine leaves.
class ScopedTempDir {
 public:
  // `name`, when given, is the name of the folder itself, inside a fresh one.
  explicit ScopedTempDir(const std::string& name = std::string());
  ~ScopedTempDir();
  const std::string& Path() const { return path_; }
  // Names of the KVTCLASS*.tmp files in the folder, and on Linux of those
  // still held open after the engine unlinked them ("KVTCLASS0.tmp
  // (deleted)").
  std::vector<std::string> PixelFiles() const;

 private:
  TempFolder folder_;
  std::string path_;
  std::string saved_[2];
  bool had_[2] = {false, false};
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool PathExists(const std::string& path);
std::vector<std::string> ListFolder(const std::string& folder);
bool MakeFolder(const std::string& path);
// Removes an empty folder.
bool RemoveFolder(const std::string& path);

// A test with a private temporary folder for the engine's pixel files and a
// folder for its own files; it fails if the engine leaves a pixel file.
class EngineTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(temp_.PixelFiles().empty()); }
  std::string File(const std::string& name) const { return folder_.File(name); }
  // Writes `bytes` into the test's folder; readers go by content, so the
  // name matters only to tests that keep several files.
  std::string Write(const Bytes& bytes, const std::string& name = "picture");

  ScopedTempDir temp_;
  TempFolder folder_;
};

// Opens and reads the file at `path` with a `Reader`: false when either fails.
template <class Reader>
bool DecodeWith(const std::string& path, DecodedImage& image) {
  Reader reader;
  return reader.Open(path, image) == 1 && reader.Read() == 1;
}

// A `Reader` declines the file at `path` (open 0), or takes it and fails to
// read it (open 1); either way no image is left, and the decoder chain finds
// the file undecodable.
template <class Reader>
void ExpectNotDecoded(const std::string& path, int open, const std::string& label) {
  DecodedImage image;
  Reader reader;
  EXPECT_EQ(reader.Open(path, image), open) << label;
  EXPECT_EQ(reader.Read(), 0) << label;
  EXPECT_EQ(image.Width(), 0) << label;
  reader.Close();
  EXPECT_EQ(DecodeImageFile(path, image), kNotDecodable) << label;
}

// Every pixel byte of an allocated image, top row first.
Bytes PixelBytes(const DecodedImage& image);

#ifdef _WIN32
// True when the tests run under Wine rather than on Windows.
bool RunningUnderWine();
#endif

#ifndef _WIN32
// True when `name` is a command on PATH: tests that compare with an outside
// tool skip, saying so, when it is missing.
bool HaveCommand(const char* name);
#endif

#ifndef _WIN32
// A PNM file another program wrote (P5, P6 or P7), samples as stored: up to
// 16 bits each, `channels` per pixel, rows top first. width 0 when the file
// cannot be read.
struct PnmImage {
  int width = 0;
  int height = 0;
  int channels = 0;
  int maxValue = 0;
  std::vector<uint16_t> samples;
};
PnmImage ReadPnm(const std::string& path);

// Runs a shell command of outside tools; a failure fails the test.
void RunTool(const std::string& command);

// ImageMagick's own program: whatever else answers to "convert" on the
// path may be a stand-in.
constexpr char kImageMagick[] = "/usr/bin/convert-im6.q16";
#endif

// Pixels of a test picture: RGB or grey rows, top first.
struct RawImage {
  int width = 0;
  int height = 0;
  int components = 3;  // 1, 3 or 4 (CMYK)
  std::vector<uint8_t> samples;
};

// A smooth picture with some detail, the same for the same arguments.
RawImage MakePattern(int width, int height, int components);

struct JpegOptions {
  int quality = 90;
  bool progressive = false;
  bool arithmetic = false;
  // Four components: stored as YCCK rather than CMYK, and with or without
  // Adobe's APP14 segment.
  bool ycck = false;
  bool adobeMarker = true;
  Bytes exif = {};        // an APP1 segment's payload when not empty
  Bytes iccProfile = {};  // APP2 ICC_PROFILE segments when not empty
  bool optimizeCoding = false;
  // Colour with every component sampled alike (4:4:4) instead of 4:2:0.
  bool fullChroma = false;
};
// Writes `image` as a JPEG file with libjpeg.
bool WriteJpeg(const std::string& path, const RawImage& image, JpegOptions options = {});

// Decodes a JPEG file with libjpeg; components 0 on failure.
RawImage ReadJpeg(const std::string& path);

// The headers of a small JPEG file up to and including its first scan
// header, with the frame patched to declare width x height, then the end
// marker: a file that declares a picture and holds no data for it.
Bytes JpegHeadersDeclaring(int width, int height, JpegOptions options = {});

// A TIFF file of a blank page of width x height in CCITT Group 4, in one
// strip: each row repeats the blank one above it, a single bit, and the
// strip ends with the end-of-facsimile-block code. So a page of 20000 rows
// takes 2.6 KB, whatever its width.
Bytes BlankFaxPage(uint32_t width, uint32_t height);

// A TIFF file whose directory declares an uncompressed grey picture of
// width x height in one strip, of which the file holds only the first
// `present` bytes: with none, the strip lies past the end of the file.
Bytes TiffWithItsStripCut(uint32_t width, uint32_t height, uint32_t present);

// FNV-1a, 64 bits: a fingerprint of a file's bytes, for tests that pin
// them in both builds.
uint64_t Fingerprint(const Bytes& bytes);

// Offset of the frame header (the SOFn marker) in a JPEG file's bytes, 0
// when there is none.
size_t FrameHeaderOffset(const Bytes& jpeg);

// An EXIF block (TIFF header and one directory) holding only an
// Orientation tag, in either byte order, with the "Exif\0\0" of a JPEG APP1
// segment in front when `exifPrefix`.
Bytes ExifWithOrientation(int orientation, bool bigEndian, bool exifPrefix);

// ICC profiles made with Little CMS: sRGB as Little CMS builds it, Adobe
// RGB (1998) from its primaries, and greys on a gamma curve.
Bytes SrgbProfile();
Bytes AdobeRgbProfile();
Bytes GreyProfile(double gamma);
// The bytes of a Little CMS profile handle, which is closed; empty when it
// is null or cannot be saved.
Bytes SaveProfile(void* profile);

// An ICC profile's structures written byte by byte, big-endian.
class IccBytes {
 public:
  IccBytes& U8(uint32_t value);
  IccBytes& U16(uint32_t value);
  IccBytes& U32(uint32_t value);
  IccBytes& Float(float value);
  IccBytes& Signature(const char* name);  // four characters
  IccBytes& Append(const Bytes& bytes);
  // Overwrites the four bytes at `at`.
  void PutU32(size_t at, uint32_t value);
  size_t Size() const { return bytes_.size(); }
  const Bytes& Get() const { return bytes_; }

 private:
  Bytes bytes_;
};

// A v4 profile of `deviceClass` ("mntr") for `colourSpace` ("RGB ", "CMYK")
// with XYZ as its connection space and the D50 illuminant, holding the
// tags given (signature, data), in that order.
Bytes IccProfile(const char* deviceClass, const char* colourSpace,
                 const std::vector<std::pair<const char*, Bytes>>& tags);

// A matrix element of a multiProcessElements tag: `inputs` x `outputs`
// weights, row by row, then one offset per output.
Bytes MatrixElement(int inputs, int outputs, const std::vector<float>& weights,
                    const std::vector<float>& offsets);

// An RGB display profile, or a CMYK printer profile, whose only tag is a
// D2B0 multiProcessElements chain of `stages` matrices: for CMYK one of
// inks to XYZ, then for both the same 3 x 3 matrix of 60 bytes, which
// every further entry of the chain's position table points at. A few kB
// per thousand stages (and compressed, a PNG's iCCP, hardly more).
Bytes MatrixChainProfile(int stages, bool cmyk);

// Grows a file to `size` bytes of zeros; sparse where the system can.
bool ExtendFile(const std::string& path, int64_t size);

// A PNG file with its chunk of `type` (its CRC with it) moved to just
// before IEND; empty when it has no such chunk.
Bytes WithPngChunkAtTheEnd(Bytes png, const char* type);

}  // namespace test
}  // namespace dropshrink
