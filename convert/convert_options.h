// How a conversion encodes its picture: the settings that travel from a
// front to the JPEG writer.
#pragma once

#include <cstdint>

namespace dropshrink {

// How a conversion encodes its picture; the defaults are the desktop
// program's.
struct ConvertOptions {
  bool greyscale = false;
  int32_t quality = 75;
  bool optimizeCoding = true;
  int32_t smoothing = 0;
  // Keep the pixels as stored instead of turning them upright as the
  // source's EXIF or TIFF orientation asks.
  bool keepOrientation = false;
};

}  // namespace dropshrink
