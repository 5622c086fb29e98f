// Turning a decoded picture upright, as its EXIF orientation asks.
#pragma once

#include "convert/decoded_image.h"

namespace dropshrink {

// Fills `destination` with `source` turned as EXIF orientation
// `orientation` asks (2 mirrored, 3 turned half round, 4 flipped, 5
// transposed, 6 turned a quarter clockwise, 7 transversed, 8 turned a
// quarter anticlockwise); 5 to 8 swap width and height. The depth, the
// palette and the ICC profile go with the pixels, and the result's
// orientation is 1. False, with the reason in destination.Failure(), when
// the destination cannot be allocated; false for orientation 1 or one out
// of range, and for an empty source.
bool OrientImage(const DecodedImage& source, int orientation, DecodedImage& destination);

}  // namespace dropshrink
