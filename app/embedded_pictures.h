// The pictures built into the program, as the PNG files of app/assets/.
#pragma once

#include <cstddef>

#include "skin/gdiplus_flat.h"

namespace dropshrink {

struct EmbeddedBytes {
  const unsigned char* data;
  size_t size;
};

extern const EmbeddedBytes MainBackgroundPng;
extern const EmbeddedBytes IdleOverlayPng;
extern const EmbeddedBytes BusyOverlayPng;
extern const EmbeddedBytes HelpBackgroundPng;

// The picture as a GDI+ image, loaded the first time it is asked for and
// kept for the life of the process: a drop or a help window shows it again
// without another copy. Null when it cannot be loaded.
Gdiplus::GpImage* LoadedPicture(const EmbeddedBytes& picture);

}  // namespace dropshrink
