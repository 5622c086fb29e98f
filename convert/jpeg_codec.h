// The JPEG reader and writer under the one name the program's design gives
// them: the first reader of the chain (readers/jpeg_reader.*), and the
// writer of every conversion (encode/jpeg_writer.*).
#pragma once

#include <cstdint>
#include <string>

#include "convert/encode/jpeg_writer.h"
#include "convert/readers/jpeg_reader.h"

namespace dropshrink {

class JpegCodec : public JpegReader {
 public:
  // Whatever the reader held is closed first.
  int Write(const std::string& targetPath, const DecodedImage& image, int32_t quality, bool colour,
            bool optimizeCoding, int32_t smoothing, ConvertDetail* detail = nullptr) {
    Close();
    return WriteJpeg(targetPath, image, quality, colour, optimizeCoding, smoothing, detail);
  }
};

}  // namespace dropshrink
