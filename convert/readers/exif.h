// The one thing the engine takes from EXIF metadata: how the picture is to
// be turned to stand upright.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dropshrink {

// The Orientation tag (0x0112) of the first image directory of an EXIF
// block: 1 (upright) to 8, as the tag numbers them. The block is a TIFF
// structure ("II*\0" or "MM\0*", then its directories), as a PNG eXIf
// chunk holds it, or with the "Exif\0\0" that begins a JPEG APP1 segment
// and some WebP EXIF chunks before it. Anything missing, out of bounds or
// not a single SHORT of 1 to 8 gives 1. Nothing outside data[0, size) is
// read.
int ExifOrientation(const uint8_t* data, size_t size);

}  // namespace dropshrink
