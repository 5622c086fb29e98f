// Owners of the GDI+ objects the toolkit makes while it composes and
// presents, so that every way out of a drawing routine deletes what it made.
// They are the toolkit's own; the Win32 owners (bitmaps, DCs, selected
// objects) are base's, shared with every layer.
#pragma once

#include "base/scoped.h"
#include "skin/gdiplus_flat.h"

namespace dropshrink::skin {

// A GDI+ object of type T, deleted by the flat API's `Delete` for it.
template <typename T, GpStatus(WINGDIPAPI* Delete)(T*)>
struct GdiplusTraits {
  using Handle = T*;
  static Handle Empty() { return nullptr; }
  static void Free(Handle object) { Delete(object); }
};

using ScopedGpImage = Scoped<GdiplusTraits<GpImage, gp::GdipDisposeImage>>;
using ScopedGpGraphics = Scoped<GdiplusTraits<GpGraphics, gp::GdipDeleteGraphics>>;
using ScopedGpBrush = Scoped<GdiplusTraits<GpBrush, gp::GdipDeleteBrush>>;
using ScopedGpPen = Scoped<GdiplusTraits<GpPen, gp::GdipDeletePen>>;

using GpFontTraits = GdiplusTraits<GpFont, gp::GdipDeleteFont>;
using GpFontFamilyTraits = GdiplusTraits<GpFontFamily, gp::GdipDeleteFontFamily>;
using GpStringFormatTraits = GdiplusTraits<GpStringFormat, gp::GdipDeleteStringFormat>;

}  // namespace dropshrink::skin
