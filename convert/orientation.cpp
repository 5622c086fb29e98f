#include "convert/orientation.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace dropshrink {

namespace {

// Pixels are moved in square tiles, so that a quarter turn reads and writes
// a few cache lines at a time instead of one pixel per row of the picture.
constexpr int32_t kTile = 64;

template <size_t kBytes>
inline void CopyPixel(const uint8_t* from, uint8_t* to) {
  std::memcpy(to, from, kBytes);
}

// The source pixel of destination pixel (x, y), as a start and the steps
// along a destination row and down a destination column, in bytes.
struct Walk {
  std::ptrdiff_t start;
  std::ptrdiff_t alongRow;
  std::ptrdiff_t downColumn;
};

Walk WalkFor(int orientation, int32_t width, int32_t height, std::ptrdiff_t pixel) {
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(width) * pixel;
  const std::ptrdiff_t lastColumn = static_cast<std::ptrdiff_t>(width - 1) * pixel;
  const std::ptrdiff_t lastRow = static_cast<std::ptrdiff_t>(height - 1) * stride;
  switch (orientation) {
    case 2:  // mirrored left to right
      return {lastColumn, -pixel, stride};
    case 3:  // half a turn
      return {lastRow + lastColumn, -pixel, -stride};
    case 4:  // flipped top to bottom
      return {lastRow, pixel, -stride};
    case 5:  // transposed: rows become columns
      return {0, stride, pixel};
    case 6:  // a quarter turn clockwise: the bottom-left pixel comes first
      return {lastRow, -stride, pixel};
    case 7:  // transversed
      return {lastRow + lastColumn, -stride, -pixel};
    default:  // 8, a quarter turn anticlockwise: the top-right pixel first
      return {lastColumn, stride, -pixel};
  }
}

template <size_t kBytes>
void Turn(const DecodedImage& source, const Walk& walk, DecodedImage& destination) {
  const uint8_t* origin = source.Pixels() + walk.start;
  const int32_t width = destination.Width();
  const int32_t height = destination.Height();
  for (int32_t top = 0; top < height; top += kTile) {
    const int32_t bottom = std::min(height, top + kTile);
    for (int32_t left = 0; left < width; left += kTile) {
      const int32_t right = std::min(width, left + kTile);
      for (int32_t y = top; y < bottom; ++y) {
        const uint8_t* in = origin + y * walk.downColumn + left * walk.alongRow;
        uint8_t* out = destination.Row(y) + static_cast<size_t>(left) * kBytes;
        for (int32_t x = left; x < right; ++x, in += walk.alongRow, out += kBytes)
          CopyPixel<kBytes>(in, out);
      }
    }
  }
}

}  // namespace

bool OrientImage(const DecodedImage& source, int orientation, DecodedImage& destination) {
  if (orientation < 2 || orientation > 8 || source.Width() < 1 || source.Height() < 1 ||
      &source == &destination)
    return false;
  const bool transposed = orientation >= 5;
  const int32_t width = transposed ? source.Height() : source.Width();
  const int32_t height = transposed ? source.Width() : source.Height();
  if (!destination.Allocate(width, height, source.BitsPerPixel(), source.PaletteSize()))
    return false;
  if (source.PaletteSize() > 0)
    std::copy(source.Palette(), source.Palette() + source.PaletteSize(), destination.Palette());
  destination.SetIccProfile(source.IccProfile());
  const size_t pixel = source.BitsPerPixel() / 8;
  const Walk walk = WalkFor(orientation, source.Width(), source.Height(),
                            static_cast<std::ptrdiff_t>(pixel));
  if (pixel == 1)
    Turn<1>(source, walk, destination);
  else if (pixel == 3)
    Turn<3>(source, walk, destination);
  else
    Turn<4>(source, walk, destination);
  destination.Flush();
  return true;
}

}  // namespace dropshrink
