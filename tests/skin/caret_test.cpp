#include "skin/caret.h"

#include <gtest/gtest.h>

#include "skin/png_window.h"
#include "skin_test_support.h"

namespace dropshrink::skin {
namespace {

using CaretBlinkTest = SkinTest;

}  // namespace

TEST_F(CaretBlinkTest, TimerPresentsTheCachedCanvasOnlyForTheCaretWindow) {
  SkinnedWindow& window = OpenWindow(400, 100);
  TestWindow other(400, 100);
  HWND edit = window.AddChild("Edit", "", 0, 10, 10, 100, 24);

  ComposeWindow(window.Get(), nullptr, false);
  EXPECT_EQ(nullptr, TheCaret().CachedCanvas()) << "no focus: the canvas is not kept";

  TheCaret().OnFocusGained(edit);
  ComposeWindow(window.Get(), nullptr, false);
  ASSERT_NE(nullptr, TheCaret().CachedCanvas());

  struct Row {
    const char* label;
    HWND window;
    UINT_PTR timer;
    int phaseAfter;
  };
  const Row rows[] = {
      {"first tick draws the line", window.Get(), 64, 1},
      {"second tick hides it", window.Get(), 64, 0},
      {"another timer", window.Get(), 65, 0},
      {"another window", other.Get(), 64, 0},
      {"third tick", window.Get(), 64, 1},
  };
  for (const Row& row : rows) {
    CaretTimerProc(row.window, WM_TIMER, row.timer, 0);
    EXPECT_EQ(row.phaseAfter, TheCaret().Phase()) << row.label;
  }

  TheCaret().OnFocusLost();
  CaretTimerProc(window.Get(), WM_TIMER, 64, 0);
  EXPECT_EQ(1, TheCaret().Phase()) << "focus gone: ticks present nothing";
}

TEST(DrawCaretLine, SitsAfterTheEditCaretCentredInTheBox) {
  TestWindow window(400, 100);
  HWND edit = window.AddChild("Edit", "", 0, 50, 20, 100, 24);
  ASSERT_TRUE(CreateCaret(edit, nullptr, 1, 10));
  SetCaretPos(10, 3);
  ScopedGpImage canvas = MakeSolidImage(400, 100, 0);
  {
    ScopedGpGraphics graphics;
    gp::GdipGetImageGraphicsContext(canvas.Get(), graphics.Out());
    DrawCaretLine(window.Get(), edit, graphics.Get());
  }
  DestroyCaret();
  Pixels pixels = ReadPixels(reinterpret_cast<Gdiplus::GpBitmap*>(canvas.Get()));
  // x = 50 + 10 + 5, from y = 20 + (24 - 12) / 2 for 12 pixels.
  auto black = [](uint32_t p) { return p == 0xFF000000; };
  EXPECT_GE(pixels.Count(65, 26, 66, 39, black), 12) << "the line's column";
  EXPECT_EQ(pixels.Count(65, 26, 66, 39, black), pixels.Count(0, 0, 400, 100, black))
      << "nothing drawn elsewhere";
}

TEST_F(CaretBlinkTest, AttachedWindowTicksEveryHalfSecond) {
  SkinnedWindow& window = OpenWindow(200, 50);
  HWND edit = window.AddChild("Edit", "", 0, 10, 10, 100, 24);
  TheCaret().OnFocusGained(edit);
  ComposeWindow(window.Get(), nullptr, false);
  ASSERT_NE(nullptr, TheCaret().CachedCanvas());

  int changes = 0;
  int last = TheCaret().Phase();
  DWORD start = GetTickCount();
  while (GetTickCount() - start < 1300) {
    MSG msg;
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageA(&msg);
    } else {
      Sleep(10);
    }
    if (TheCaret().Phase() != last) {
      ++changes;
      last = TheCaret().Phase();
    }
  }
  EXPECT_GE(changes, 2) << "two ticks of the 500 ms timer in 1.3 s";
  EXPECT_LE(changes, 3);
}

}  // namespace dropshrink::skin
