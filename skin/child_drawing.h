// How each kind of skinned child is drawn onto its window's canvas: a
// picture by its placement, a button by the image of its state, a text box
// with its fill, border and text.
#pragma once

#include "skin/gdiplus_flat.h"

namespace dropshrink::skin {

struct FittedSize {
  int width;
  int height;
};

// Draws the control at its place in the window's client area.
void DrawChild(HWND window, HWND control, Gdiplus::GpGraphics* graphics);
// Draws an image into (x, y, w, h) by back type ("PngControl_BackType"):
// 1 stretched, 2 fitted and centred, anything else at its own size, cut to
// the box where it is larger.
void DrawPlaced(Gdiplus::GpGraphics* graphics, Gdiplus::GpImage* image, int x, int y, int w, int h,
                int backType);
// Shrunk to the box keeping its proportions, never enlarged.
FittedSize FitSize(int width, int height, int boxWidth, int boxHeight);
// The image of a button's draw state, or its normal image where the state
// has none.
Gdiplus::GpImage* PickStateImage(HWND control, int state);

}  // namespace dropshrink::skin
