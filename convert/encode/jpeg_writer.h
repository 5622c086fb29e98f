// The JPEG writer: the decoded picture's rows, upright and in sRGB, encoded
// by the encoder the settings name into a new file beside the target, which
// replaces the target only when complete; or into memory, for the writes
// whose bytes are weighed first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "convert/convert_detail.h"
#include "convert/encode/encode_settings.h"
#include "convert/encode/row_gate.h"

namespace dropshrink {

class DecodedImage;
class MemorySink;

// What a write to a target did.
enum JpegWriteResult : int {
  kJpegNotWritten = 0,
  kJpegWritten = 1,
  // Encoded whole, but larger than the limit: the target is untouched.
  kJpegOverLimit = 2,
};

// 1 when the whole file was written, 0 otherwise, with the reason in
// *detail when given. The picture is written turned as image.Orientation()
// asks, and in sRGB where it has an ICC profile. A failure leaves an
// existing target untouched; a read-only target is refused.
//
// With a `gate`, the image is still being decoded on another thread: each
// row is encoded, upright, once the gate says it is done, and the target is
// kept only if the decode then succeeds with the picture upright. When it
// does not, this returns 0 with no reason and the target untouched.
//
// With a `limit` (bytes), a file that comes out larger is not kept:
// kJpegOverLimit. *bytes, when given, is the size of the file encoded,
// kept or not.
int WriteJpeg(const std::string& targetPath, const DecodedImage& image,
              const EncodeSettings& settings, ConvertDetail* detail = nullptr,
              RowGate* gate = nullptr, int64_t limit = 0, int64_t* bytes = nullptr);
// The same with the default encoder, in the design's terms.
int WriteJpeg(const std::string& targetPath, const DecodedImage& image, int32_t quality,
              bool colour, bool optimizeCoding, int32_t smoothing, ConvertDetail* detail = nullptr,
              RowGate* gate = nullptr);

// The decoded picture, as WriteJpeg would write it, into `sink`: 1, or 0
// with the reason in *detail when given.
int EncodeJpeg(const DecodedImage& image, const EncodeSettings& settings, MemorySink* sink,
               ConvertDetail* detail = nullptr);

// A JPEG made in memory as the target, under WriteJpeg's rules: 1, or 0
// with the reason in *detail when given.
int WriteJpegBytes(const std::string& targetPath, const uint8_t* data, size_t size,
                   ConvertDetail* detail = nullptr);

// An encoder's message as a reason's words: jpegli's without the source
// file and line it starts with.
std::string EncoderWords(const char* text);

}  // namespace dropshrink
