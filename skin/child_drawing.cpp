#include "skin/child_drawing.h"

#include <string>

#include "skin/control_props.h"
#include "skin/image_loading.h"
#include "skin/png_picture_box.h"
#include "skin/scoped_gdiplus.h"
#include "skin/text_objects.h"

namespace dropshrink::skin {

namespace {

// How much an image may exceed its control before placement type 0 crops it.
constexpr double spillTolerance = 1e-7;

ScopedGpBrush SolidBrush(uint32_t argb) {
  ScopedGpBrush brush;
  gp::GdipCreateSolidFill(argb, reinterpret_cast<Gdiplus::GpSolidFill**>(brush.Out()));
  return brush;
}

// A text box's fill and border; a colour of -1 means none.
void DrawTextBoxFill(HWND control, Gdiplus::GpGraphics* graphics, int x, int y, int w, int h) {
  int32_t colour = GetPropInt(control, prop::BackColor);
  if (colour != -1) {
    ScopedGpBrush brush =
        SolidBrush(ArgbFromColor(static_cast<uint32_t>(colour),
                                 static_cast<uint32_t>(GetPropInt(control, prop::BackAlpha))));
    gp::GdipFillRectangleI(graphics, brush.Get(), x, y, w, h);
  }
}

void DrawTextBoxBorder(HWND control, Gdiplus::GpGraphics* graphics, int x, int y, int w, int h) {
  int32_t border = GetPropInt(control, prop::BorderColor);
  if (border != -1) {
    ScopedGpPen pen;
    gp::GdipCreatePen1(ArgbFromColor(static_cast<uint32_t>(border),
                                     static_cast<uint32_t>(GetPropInt(control, prop::BorderAlpha))),
                       1.0f, Gdiplus::UnitWorld, pen.Out());
    gp::GdipDrawRectangleI(graphics, pen.Get(), x, y, w, h);
  }
}

// The text as the window text reads it (a password box's too): one line,
// left-aligned, vertically centred, clipped to the box less a 2-pixel margin.
void DrawTextBoxText(HWND control, Gdiplus::GpGraphics* graphics, int x, int y, int w, int h) {
  std::string text = GetControlText(control);
  if (text.empty()) {
    return;
  }
  ByteArray wide = AnsiToWide(text.c_str());
  Gdiplus::RectF layout(static_cast<Gdiplus::REAL>(x + 2), static_cast<Gdiplus::REAL>(y + 2),
                        static_cast<Gdiplus::REAL>(w - 4), static_cast<Gdiplus::REAL>(h - 4));
  SkinFont font;
  font.FontFromWindow(control);
  SkinStringFormat format;
  format.CreateStringFormat(
      Gdiplus::StringFormatFlagsNoWrap | Gdiplus::StringFormatFlagsNoFitBlackBox, 0);
  format.SetAlignments(Gdiplus::StringAlignmentNear, Gdiplus::StringAlignmentCenter);
  ScopedGpBrush brush =
      SolidBrush(ArgbFromColor(static_cast<uint32_t>(GetPropInt(control, prop::TextColor)), 255));
  int length = static_cast<int>(wide.size() / 2) - 1;
  gp::GdipDrawString(graphics, reinterpret_cast<const WCHAR*>(wide.data()), length,
                     font.GetHandle(), &layout, format.GetHandle(), brush.Get());
}

}  // namespace

void DrawChild(HWND window, HWND control, Gdiplus::GpGraphics* graphics) {
  RECT rect = {};
  GetWindowRect(control, &rect);
  int w = rect.right - rect.left;
  int h = rect.bottom - rect.top;
  POINT corner = {rect.left, rect.top};
  ScreenToClient(window, &corner);
  int x = corner.x;
  int y = corner.y;

  int kind = GetPropInt(control, prop::Type);
  int backType = GetPropInt(control, prop::BackType);
  Gdiplus::GpImage* image = nullptr;
  if (kind == kindPicture) {
    image = GetPropAs<Gdiplus::GpImage*>(control, prop::BackImage);
  } else if (kind == kindButton) {
    image = PickStateImage(control, GetPropInt(control, prop::DrawState));
  } else if (kind == kindTextBox) {
    image = GetPropAs<Gdiplus::GpImage*>(control, prop::BackImage);
    DrawTextBoxFill(control, graphics, x, y, w, h);
  }
  if (image) {
    DrawPlaced(graphics, image, x, y, w, h, backType);
  }
  if (kind == kindTextBox) {
    DrawTextBoxBorder(control, graphics, x, y, w, h);
    DrawTextBoxText(control, graphics, x, y, w, h);
  }
}

void DrawPlaced(Gdiplus::GpGraphics* graphics, Gdiplus::GpImage* image, int x, int y, int w, int h,
                int backType) {
  Gdiplus::REAL imageWidth = 0;
  Gdiplus::REAL imageHeight = 0;
  gp::GdipGetImageDimension(image, &imageWidth, &imageHeight);
  if (backType == 1) {
    gp::GdipDrawImageRect(graphics, image, x, y, w, h);
  } else if (backType == 2) {
    FittedSize fit = FitSize(static_cast<int>(imageWidth), static_cast<int>(imageHeight), w, h);
    int dx = static_cast<int>((w - fit.width) / 2.0);
    int dy = static_cast<int>((h - fit.height) / 2.0);
    gp::GdipDrawImageRect(graphics, image, x + dx, y + dy, fit.width, fit.height);
  } else if (imageWidth - w > spillTolerance || imageHeight - h > spillTolerance) {
    gp::GdipDrawImagePointRect(graphics, image, x, y, 0, 0, w, h, Gdiplus::UnitPixel);
  } else {
    gp::GdipDrawImageRect(graphics, image, x, y, imageWidth, imageHeight);
  }
}

FittedSize FitSize(int width, int height, int boxWidth, int boxHeight) {
  double fw = width;
  double fh = height;
  if (width > boxWidth) {
    fw = boxWidth;
    fh = static_cast<int>(static_cast<double>(height) * boxWidth / width);
  }
  if (fh > boxHeight) {
    fw = static_cast<int>(fw * boxHeight / fh);
    fh = boxHeight;
  }
  return FittedSize{static_cast<int>(fw), static_cast<int>(fh)};
}

Gdiplus::GpImage* PickStateImage(HWND control, int state) {
  const char* name = nullptr;
  switch (state) {
    case stateOver:
      name = prop::MouseOverImage;
      break;
    case stateDown:
      name = prop::DownImage;
      break;
    case stateDisabled:
      name = prop::DisableImage;
      break;
    default:
      break;
  }
  if (name) {
    if (auto* image = GetPropAs<Gdiplus::GpImage*>(control, name)) {
      return image;
    }
  }
  return GetPropAs<Gdiplus::GpImage*>(control, prop::NormalImage);
}

}  // namespace dropshrink::skin
