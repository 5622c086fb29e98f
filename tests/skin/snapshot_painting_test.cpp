#include "skin/snapshot_painting.h"

#include <gtest/gtest.h>

#include "skin/control_props.h"
#include "skin/png_picture_box.h"
#include "skin_test_support.h"

namespace dropshrink::skin {

TEST(PaintPicture, DrawsThePictureOverTheSnapshot) {
  TestWindow window(100, 100);
  PngPictureBox box;
  HWND control = box.Create(window.Get(), 0, 0, 40, 20);
  ScopedGpImage image =
      MakeImage(40, 20, [](int x, int) { return x < 20 ? 0xFFFF0000u : 0x00000000u; });
  box.SetImage(image.Get());

  ScopedMemoryDc dc;
  ScopedBitmap surface;
  {
    ScopedWindowDc screen(nullptr, GetDC(nullptr));
    dc.Reset(CreateCompatibleDC(screen.Get()));
    surface.Reset(CreateCompatibleBitmap(screen.Get(), 40, 20));
  }
  ScopedSelect selected(dc.Get(), surface.Get());
  RECT all = {0, 0, 40, 20};
  ScopedGdiObject<HBRUSH> green(CreateSolidBrush(RGB(0, 255, 0)));
  FillRect(dc.Get(), &all, green.Get());

  PaintPicture(control, dc.Get());
  EXPECT_EQ(RGB(0, 255, 0), GetPixel(dc.Get(), 5, 5)) << "no snapshot yet: nothing painted";

  CacheBackground(control, dc.Get());
  HANDLE snapshot = GetPropA(control, prop::CacheBitmap);
  ASSERT_NE(nullptr, snapshot);
  ScopedGdiObject<HBRUSH> black(CreateSolidBrush(RGB(0, 0, 0)));
  FillRect(dc.Get(), &all, black.Get());
  PaintPicture(control, dc.Get());
  EXPECT_EQ(RGB(255, 0, 0), GetPixel(dc.Get(), 5, 5)) << "picture";
  EXPECT_EQ(RGB(0, 255, 0), GetPixel(dc.Get(), 30, 5)) << "snapshot through the transparent half";

  CacheBackground(control, dc.Get());
  EXPECT_EQ(OBJ_BITMAP, GetObjectType(GetPropA(control, prop::CacheBitmap)));
}

}  // namespace dropshrink::skin
