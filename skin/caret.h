// The caret of a skinned text box. Inside a layered window the edit control's
// own caret is never seen, so while a skinned text box has the keyboard focus
// its window is presented again every half second from the last picture
// composed for it, with a line of the toolkit's own after the edit control's
// caret and without it, in turn. Composition is not repeated for a blink.
#pragma once

#include "skin/gdiplus_flat.h"
#include "skin/scoped_gdiplus.h"

namespace dropshrink::skin {

// Every PngWindow gets this timer; it blinks only while the window is the
// caret's.
constexpr UINT_PTR caretTimerId = 64;
constexpr UINT caretTimerPeriod = 500;

class Caret {
 public:
  // The window whose skinned text box has the focus, and that box; null
  // when none has.
  HWND Window() const { return window; }
  HWND TextBox() const { return textBox; }
  // The last canvas composed for Window(). It stays after the focus leaves,
  // until the next composition of a window that is then the caret's.
  Gdiplus::GpImage* CachedCanvas() const { return cachedCanvas.Get(); }
  // 1 when the last blink drew the line.
  int Phase() const { return phase; }

  // From the text box's procedure. A box that gets the focus starts with
  // the line hidden.
  void OnFocusGained(HWND box);
  void OnFocusLost();
  // From ComposeWindow, once the canvas has been presented on `composed`:
  // the caret's window keeps it to blink from, any other frees it.
  void OnComposed(HWND composed, ScopedGpImage canvas);
  // One tick of the timer on `ticked`: the line appears or goes.
  void OnTick(HWND ticked);

 private:
  HWND window = nullptr;
  HWND textBox = nullptr;
  ScopedGpImage cachedCanvas;
  int phase = 0;
};

// The one caret of the process, reached by the text box's procedure,
// ComposeWindow and the timer. Every window of the toolkit belongs to one
// thread, so at most one text box has the focus at a time.
Caret& TheCaret();

void CALLBACK CaretTimerProc(HWND window, UINT message, UINT_PTR timerId, DWORD time);
// A vertical line 12 pixels high, 5 pixels after the caret the text box
// keeps for itself, centred in the box's height.
void DrawCaretLine(HWND window, HWND textBox, Gdiplus::GpGraphics* context);

}  // namespace dropshrink::skin
