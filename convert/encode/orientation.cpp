#include "convert/encode/orientation.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace dropshrink {

namespace {

// Rows are made this many at a time, in tiles this wide: a quarter turn
// then reads each source row a tile's width at a time while the tile's
// rows stay in the cache.
constexpr int32_t kTile = 64;

template <size_t kBytes>
void CopyTile(const uint8_t* in, std::ptrdiff_t alongRow, std::ptrdiff_t downColumn,
              int32_t columns, int32_t rows, uint8_t* out, size_t outStride) {
  for (int32_t y = 0; y < rows; ++y, in += downColumn, out += outStride) {
    const uint8_t* from = in;
    uint8_t* to = out;
    for (int32_t x = 0; x < columns; ++x, from += alongRow, to += kBytes)
      std::memcpy(to, from, kBytes);
  }
}

}  // namespace

bool UprightRows::Prepare(const DecodedImage& source, int orientation) {
  source_ = nullptr;
  band_.reset();
  bandTop_ = -1;
  if (orientation < 2 || orientation > 8 || source.Width() < 1 || source.Height() < 1)
    return false;
  const bool transposed = orientation >= 5;
  width_ = transposed ? source.Height() : source.Width();
  height_ = transposed ? source.Width() : source.Height();
  pixelBytes_ = source.BitsPerPixel() / 8;
  const std::ptrdiff_t pixel = static_cast<std::ptrdiff_t>(pixelBytes_);
  const std::ptrdiff_t stride = source.RowStride();
  const std::ptrdiff_t lastColumn = static_cast<std::ptrdiff_t>(source.Width() - 1) * pixel;
  const std::ptrdiff_t lastRow = static_cast<std::ptrdiff_t>(source.Height() - 1) * stride;
  struct Walk {
    std::ptrdiff_t start, alongRow, downColumn;
  };
  const Walk walks[9] = {
      {0, 0, 0},
      {0, pixel, stride},                       // 1: as stored
      {lastColumn, -pixel, stride},             // 2: mirrored left to right
      {lastRow + lastColumn, -pixel, -stride},  // 3: half a turn
      {lastRow, pixel, -stride},                // 4: flipped top to bottom
      {0, stride, pixel},                       // 5: transposed
      {lastRow, -stride, pixel},                // 6: a quarter clockwise
      {lastRow + lastColumn, -stride, -pixel},  // 7: transversed
      {lastColumn, stride, -pixel},             // 8: a quarter anticlockwise
  };
  start_ = walks[orientation].start;
  alongRow_ = walks[orientation].alongRow;
  downColumn_ = walks[orientation].downColumn;
  band_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(width_) * pixelBytes_ * kTile]);
  if (!band_) return false;
  source_ = &source;
  return true;
}

void UprightRows::MakeBand(int32_t top) {
  const int32_t rows = std::min(kTile, height_ - top);
  const size_t stride = static_cast<size_t>(width_) * pixelBytes_;
  const uint8_t* origin = source_->Pixels() + start_ + top * downColumn_;
  for (int32_t left = 0; left < width_; left += kTile) {
    const int32_t columns = std::min(kTile, width_ - left);
    const uint8_t* in = origin + left * alongRow_;
    uint8_t* out = band_.get() + static_cast<size_t>(left) * pixelBytes_;
    if (pixelBytes_ == 1)
      CopyTile<1>(in, alongRow_, downColumn_, columns, rows, out, stride);
    else if (pixelBytes_ == 3)
      CopyTile<3>(in, alongRow_, downColumn_, columns, rows, out, stride);
    else
      CopyTile<4>(in, alongRow_, downColumn_, columns, rows, out, stride);
  }
  bandTop_ = top;
}

const uint8_t* UprightRows::Row(int32_t row) {
  if (!source_ || row < 0 || row >= height_) return nullptr;
  if (bandTop_ < 0 || row < bandTop_ || row >= bandTop_ + kTile) MakeBand(row - row % kTile);
  return band_.get() + static_cast<size_t>(row - bandTop_) * width_ * pixelBytes_;
}

}  // namespace dropshrink
