#include "skin/caret.h"

#include <utility>

#include "skin/image_loading.h"
#include "skin/png_window.h"

namespace dropshrink::skin {

void Caret::OnFocusGained(HWND box) {
  phase = 0;
  window = GetParent(box);
  textBox = box;
}

void Caret::OnFocusLost() {
  textBox = nullptr;
  window = nullptr;
}

void Caret::OnComposed(HWND composed, ScopedGpImage canvas) {
  if (composed == window) {
    cachedCanvas = std::move(canvas);
  }
}

void Caret::OnTick(HWND ticked) {
  if (ticked == window && textBox && cachedCanvas) {
    phase = (phase & 1) ^ 1;
    PresentCanvas(window, cachedCanvas.Get(), phase);
  }
}

Caret& TheCaret() {
  static Caret caret;
  return caret;
}

void CALLBACK CaretTimerProc(HWND window, UINT, UINT_PTR timerId, DWORD) {
  if (timerId == caretTimerId) {
    TheCaret().OnTick(window);
  }
}

void DrawCaretLine(HWND window, HWND textBox, Gdiplus::GpGraphics* context) {
  RECT rect = {};
  GetWindowRect(textBox, &rect);
  int h = rect.bottom - rect.top;
  POINT corner = {rect.left, rect.top};
  ScreenToClient(window, &corner);
  POINT caret = {};
  GetCaretPos(&caret);
  int x = corner.x + caret.x + 5;
  int y = static_cast<int>(corner.y + (h - 12) / 2.0);
  ScopedGpPen pen;
  gp::GdipCreatePen1(ArgbFromColor(0, 255), 1.0f, Gdiplus::UnitWorld, pen.Out());
  gp::GdipDrawLineI(context, pen.Get(), x, y, x, y + 12);
}

}  // namespace dropshrink::skin
