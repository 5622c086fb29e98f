// The conversion engine's interface: one command.
#pragma once

#include <cstdint>
#include <string>

#include "convert/convert_detail.h"
#include "convert/convert_options.h"

namespace dropshrink {

class DecodedImage;

enum ConvertResult : int32_t {
  kConverted = 1,
  kSourceMissing = -1,
  kNotDecodable = -3,
  kWriteFailed = -4,
  kBadArgument = -7,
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

}  // namespace dropshrink
