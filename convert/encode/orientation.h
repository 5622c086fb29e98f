// Turning a decoded picture upright, as its EXIF orientation asks.
#pragma once

#include <cstdint>
#include <memory>

#include "convert/image/decoded_image.h"

namespace dropshrink {

// The rows of a picture turned as EXIF orientation `orientation` asks (2
// mirrored, 3 turned half round, 4 flipped, 5 transposed, 6 turned a
// quarter clockwise, 7 transversed, 8 turned a quarter anticlockwise; 5 to
// 8 swap width and height), in the picture's own layout (depth, palette
// indices). They are made a band at a time, in square tiles, straight from
// the picture as stored: no second picture is made, and a quarter turn
// reads a few cache lines and pages at a time instead of one per row.
class UprightRows {
 public:
  UprightRows() = default;
  UprightRows(const UprightRows&) = delete;
  UprightRows& operator=(const UprightRows&) = delete;

  // False for an orientation out of 2..8, an empty picture, or when the
  // band cannot be had. `source` must outlive this object.
  bool Prepare(const DecodedImage& source, int orientation);
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // Row `row` of the upright picture; valid until the next call. Rows are
  // cheapest asked for in order.
  const uint8_t* Row(int32_t row);

 private:
  void MakeBand(int32_t top);

  const DecodedImage* source_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  size_t pixelBytes_ = 0;
  // The source pixel of upright pixel (0, 0), and the steps to the next
  // pixel along an upright row and down an upright column, in bytes.
  std::ptrdiff_t start_ = 0;
  std::ptrdiff_t alongRow_ = 0;
  std::ptrdiff_t downColumn_ = 0;
  std::unique_ptr<uint8_t[]> band_;
  int32_t bandTop_ = -1;
};

}  // namespace dropshrink
