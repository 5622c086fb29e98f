// The JPEG writer: the decoded picture's rows, upright and in sRGB, encoded
// into a new file beside the target, which replaces the target only when
// complete.
#pragma once

#include <cstdint>
#include <string>

#include "convert/convert_detail.h"
#include "convert/encode/row_gate.h"

namespace dropshrink {

class DecodedImage;

// 1 when the whole file was written, 0 otherwise, with the reason in
// *detail when given. The picture is written turned as image.Orientation()
// asks, and in sRGB where it has an ICC profile. A failure leaves an
// existing target untouched; a read-only target is refused.
//
// With a `gate`, the image is still being decoded on another thread: each
// row is encoded, upright, once the gate says it is done, and the target is
// kept only if the decode then succeeds with the picture upright. When it
// does not, this returns 0 with no reason and the target untouched.
int WriteJpeg(const std::string& targetPath, const DecodedImage& image, int32_t quality,
              bool colour, bool optimizeCoding, int32_t smoothing, ConvertDetail* detail = nullptr,
              RowGate* gate = nullptr);

}  // namespace dropshrink
