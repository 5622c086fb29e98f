#include "skin/snapshot_painting.h"

#include "base/scoped_win.h"
#include "skin/child_drawing.h"
#include "skin/control_props.h"
#include "skin/scoped_gdiplus.h"

namespace dropshrink::skin {

void DeleteSnapshot(HWND control) {
  if (HANDLE snapshot = ::RemovePropA(control, prop::CacheBitmap)) {
    DeleteObject(snapshot);
  }
}

void CacheBackground(HWND control, HDC dc) {
  DeleteSnapshot(control);
  RECT rect = {};
  GetWindowRect(control, &rect);
  int w = rect.right - rect.left;
  int h = rect.bottom - rect.top;
  ScopedBitmap snapshot(CreateCompatibleBitmap(dc, w, h));
  ScopedMemoryDc memoryDc(CreateCompatibleDC(dc));
  if (!snapshot || !memoryDc) {
    return;
  }
  {
    ScopedSelect selected(memoryDc.Get(), snapshot.Get());
    BitBlt(memoryDc.Get(), 0, 0, w, h, dc, 0, 0, SRCCOPY);
  }
  ::SetPropA(control, prop::CacheBitmap, snapshot.Release());
}

void PaintPicture(HWND control, HDC dc) {
  PaintImageOverSnapshot(control, dc, GetPropAs<Gdiplus::GpImage*>(control, prop::BackImage));
}

void PaintImageOverSnapshot(HWND control, HDC dc, Gdiplus::GpImage* image) {
  auto snapshot = GetPropAs<HBITMAP>(control, prop::CacheBitmap);
  if (!snapshot) {
    return;
  }
  ScopedWindowDc fetched;
  HDC target = dc;
  if (!target) {
    fetched = ScopedWindowDc::OfWindow(control);
    target = fetched.Get();
  }
  RECT rect = {};
  GetWindowRect(control, &rect);
  int w = rect.right - rect.left;
  int h = rect.bottom - rect.top;

  ScopedMemoryDc memoryDc(CreateCompatibleDC(target));
  ScopedBitmap bitmap(CreateCompatibleBitmap(target, w, h));
  if (!memoryDc || !bitmap) {
    return;
  }
  ScopedSelect selected(memoryDc.Get(), bitmap.Get());
  {
    ScopedGpGraphics context;
    gp::GdipCreateFromHDC(memoryDc.Get(), context.Out());
    {
      ScopedGpImage background;
      gp::GdipCreateBitmapFromHBITMAP(snapshot, nullptr,
                                      reinterpret_cast<Gdiplus::GpBitmap**>(background.Out()));
      gp::GdipDrawImageRectI(context.Get(), background.Get(), 0, 0, w, h);
    }
    if (image) {
      DrawPlaced(context.Get(), image, 0, 0, w, h, GetPropInt(control, prop::BackType));
    }
  }
  BitBlt(target, 0, 0, w, h, memoryDc.Get(), 0, 0, SRCCOPY);
}

}  // namespace dropshrink::skin
