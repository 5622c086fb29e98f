// The conversion engine's interface: one command.
#pragma once

#include <cstdint>
#include <string>

#include "convert/convert_detail.h"

namespace dropshrink {

class DecodedImage;

enum ConvertResult : int32_t {
  kConverted = 1,
  kSourceMissing = -1,
  kNotDecodable = -3,
  kWriteFailed = -4,
  kBadArgument = -7,
};

// How a conversion encodes its picture; the defaults are the desktop
// program's.
struct ConvertOptions {
  bool greyscale = false;
  int32_t quality = 75;
  bool optimizeCoding = true;
  int32_t smoothing = 0;
  // Keep the pixels as stored instead of turning them upright as the
  // source's EXIF or TIFF orientation asks.
  bool keepOrientation = false;
};

// Reads `sourcePath` in any known format and writes it as a baseline JPEG to
// `targetPath`, upright, in sRGB. Returns one of ConvertResult. A failed write leaves an
// existing target as it was, and a read-only target is never replaced.
int32_t ConvertToJpeg(const char* sourcePath, const char* targetPath, bool greyscale,
                      int32_t quality, bool optimizeCoding, int32_t smoothing);
// The same, with the reason for the result in *detail: why it failed, or
// kSourceTruncated for a conversion of a source that ended early.
int32_t ConvertToJpeg(const char* sourcePath, const char* targetPath, bool greyscale,
                      int32_t quality, bool optimizeCoding, int32_t smoothing,
                      ConvertDetail* detail);
// The same with every option in one place.
int32_t ConvertToJpeg(const char* sourcePath, const char* targetPath,
                      const ConvertOptions& options, ConvertDetail* detail = nullptr);

// 1 (decoded into `image`), -1 (no such path) or -3 (no reader decoded it),
// with the reason in *detail when given.
int32_t DecodeImageFile(const std::string& sourcePath, DecodedImage& image,
                        ConvertDetail* detail = nullptr);

// A word or two for a result code, for the command line.
const char* DescribeResult(int32_t result);

// The words for a result and its detail, naming the real cause where the
// engine knows it: "cannot read: Permission denied", "picture too large:
// 40000 x 40000", "could not write: No space left on device".
std::string DescribeDetail(int32_t result, const ConvertDetail& detail);

}  // namespace dropshrink
