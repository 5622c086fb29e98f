// Pictures and buttons outside layered windows, where a control paints
// itself: the pixels beneath it are kept as a snapshot at each paint, and its
// image is drawn over them.
#pragma once

#include "skin/gdiplus_flat.h"

namespace dropshrink::skin {

// Keeps what dc shows beneath the control as its snapshot, replacing the
// one before.
void CacheBackground(HWND control, HDC dc);
// With dc null, into the control's window DC. Nothing without a snapshot.
void PaintPicture(HWND control, HDC dc);
// PaintPicture with the given image in place of the control's picture.
void PaintImageOverSnapshot(HWND control, HDC dc, Gdiplus::GpImage* image);
// The snapshot belongs to its property: taken off it, it goes.
void DeleteSnapshot(HWND control);

}  // namespace dropshrink::skin
