// The rows a JPEG writer hands to its encoder, made one at a time from a
// decoded image: turned upright as its orientation asks, converted to the
// output's depth and, where the image has an ICC profile, to sRGB. The
// colour work is done row by row, so an upright picture's rows can be
// encoded as soon as they are decoded; a picture to be turned needs all of
// its rows first.
#pragma once

#include <cstdint>
#include <memory>

#include "convert/colour/colour_transform.h"
#include "convert/image/decoded_image.h"
#include "convert/encode/orientation.h"

namespace dropshrink {

class OutputRows {
 public:
  OutputRows() = default;
  OutputRows(const OutputRows&) = delete;
  OutputRows& operator=(const OutputRows&) = delete;

  // Rows of 24-bit colour (`colour`) or 8-bit grey from `image`, which must
  // outlive this object, turned as `orientation` (1 to 8) asks. A grey image's
  // profile is taken for grey, any other's for RGB. False, with the reason
  // in *failure, when the row buffers cannot be had.
  bool Prepare(const DecodedImage& image, int orientation, bool colour, ConvertDetail* failure);
  // The size of the picture written: the image's, or with width and height
  // swapped when it is turned a quarter.
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // Row `row` as libjpeg takes it; valid until the next call. An upright
  // image that already has the output's depth and needs no transform gives
  // its own rows, so today's conversions copy nothing.
  uint8_t* Row(int32_t row);
  bool Transforms() const { return transform_.Active(); }

 private:
  const DecodedImage* image_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool turned_ = false;
  UprightRows upright_;
  uint32_t outputBits_ = 0;
  bool greySource_ = false;
  ColourTransform transform_;
  // The image's row in the transform's layout, the transformed row, and the
  // row in the output's depth, as each is needed.
  std::unique_ptr<uint8_t[]> layoutRow_;
  std::unique_ptr<uint8_t[]> transformedRow_;
  std::unique_ptr<uint8_t[]> outputRow_;
};

}  // namespace dropshrink
