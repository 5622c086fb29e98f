// The lossless path: a JPEG's own coefficients written again, decoded to
// the very pixels of the source, turned upright as its orientation asks,
// with optimal Huffman tables and no marker but the JFIF. libjpeg-turbo
// does the work: TurboJPEG's tjTransform turns the coefficients (refusing a
// turn that would move a partial block off an edge) and drops every
// marker, then libjpeg copies them into the file the program writes
// (jpeg_read_coefficients, jpeg_write_coefficients with optimal tables,
// which tjTransform of TurboJPEG 2.1 cannot ask for).
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/convert_detail.h"

namespace dropshrink {

class MemorySink;

struct LosslessRequest {
  // The EXIF orientation (1 to 8) the coefficients are turned by.
  int orientation = 1;
  // Only the luminance is kept: the picture in grey.
  bool grey = false;
  bool progressive = false;
  bool optimizeCoding = true;
};

enum class LosslessResult {
  kWritten,
  // Not a file this path can write losslessly: the turn would cut a
  // partial block off an edge, the data is damaged (libjpeg warned), the
  // file is not a YCbCr or grey JPEG of 8-bit samples. It is re-encoded.
  kRefused,
  // Memory ran out: *why says so, with errno ENOMEM, and the conversion
  // fails rather than fall back to another output (a batch runs it again
  // alone, and must get the output of a run on its own).
  kFailed,
};

// The JPEG in `source` written losslessly into `out`. A baseline file,
// unless the request is progressive or the source is progressive and its
// baseline form comes out larger than the source: a progressive source's
// readers read progressive files, and it is not made larger.
LosslessResult WriteLossless(const uint8_t* source, size_t size, const LosslessRequest& request,
                             MemorySink* out, ConvertDetail* why);

}  // namespace dropshrink
