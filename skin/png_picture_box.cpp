#include "skin/png_picture_box.h"

#include <vector>

#include <commctrl.h>

#include "skin/control_props.h"
#include "skin/png_window.h"
#include "skin/skinned_controls.h"
#include "skin/snapshot_painting.h"

namespace dropshrink::skin {

const char pictureControlText[] = "Bexil\xD5\xE6\xB2\xCA\xBF\xD8\xBC\xFE.\xCD\xBC\xC6\xAC\xBF\xF2";

bool PngPictureBox::Attach(HWND handle) {
  if (!IsWindow(handle)) {
    return false;
  }
  HWND parent = GetParent(handle);
  if (parent && GetPropInt(parent, prop::Type) == 0) {
    SubclassOnce(parent, ParentProc);
  }
  ModifyStyle(handle, WS_CLIPSIBLINGS, 0, 0);
  ModifyExStyle(handle, 0, WS_EX_TRANSPARENT, 0);
  if (parent) {
    ModifyStyle(parent, WS_CLIPCHILDREN, 0, 0);
  }
  control = handle;
  return true;
}

void PngPictureBox::SetProp(const char* name, int32_t value) { SetPropInt(control, name, value); }

int32_t PngPictureBox::GetProp(const char* name) const { return GetPropInt(control, name); }

LRESULT PngPictureBox::SendMsg(UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessageA(control, message, wParam, lParam);
}

void PngPictureBox::SetToolTip(const char* text, bool nearCursor) {
  skin::SetToolTip(control, text, nearCursor);
}

void PngPictureBox::Move(std::optional<int> left, std::optional<int> top, std::optional<int> width,
                         std::optional<int> height, bool noRedraw) {
  MoveKeeping(control, left, top, width, height, noRedraw);
}

bool PngPictureBox::IsValid() const { return IsWindow(control) == TRUE; }

void PngPictureBox::Redraw() { InvalidateRect(control, nullptr, FALSE); }

HWND PngPictureBox::Create(HWND parent, int left, int top, int width, int height) {
  HWND created = CreateWindowExA(WS_EX_TRANSPARENT, "Static", pictureControlText,
                                 WS_CHILD | WS_VISIBLE | SS_NOTIFY, left, top, width, height,
                                 parent, nullptr, nullptr, nullptr);
  AttachPicture(created, nullptr);
  return created;
}

void PngPictureBox::AttachPicture(HWND handle, Gdiplus::GpImage* image) {
  if (!Attach(handle)) {
    return;
  }
  SetPropInt(control, prop::Type, kindPicture);
  SetWindowTextA(control, pictureControlText);
  SubclassOnce(control, PictureProc);
  if (image) {
    SetImage(image);
  }
}

void PngPictureBox::SetImage(Gdiplus::GpImage* image) {
  if (image) {
    ::SetPropA(control, prop::BackImage, image);
  } else {
    ::RemovePropA(control, prop::BackImage);
  }
  InvalidateInParent(control);
}

void PngPictureBox::SetImageFromBytes(const void* bytes, size_t size) {
  SetImage(LoadImageFromBytes(bytes, size));
}

void PngPictureBox::SetImageFromBytes(const ByteArray& bytes) {
  SetImageFromBytes(bytes.data(), bytes.size());
}

void PngPictureBox::SetBackType(int mode) { SetPropInt(control, prop::BackType, mode); }

namespace {

// A skinned button asks for its custom drawing: it paints over its snapshot.
void OnNotify(const NMHDR* header) {
  if (header && GetPropInt(header->hwndFrom, prop::Type) == kindButton &&
      header->code == static_cast<UINT>(NM_CUSTOMDRAW)) {
    PaintButton(header->hwndFrom, nullptr);
  }
}

// A skinned text box changed its text or scrolled: it is painted afresh.
void OnCommand(HWND source, UINT code) {
  if (source && GetPropInt(source, prop::Type) == kindTextBox &&
      (code == EN_VSCROLL || code == EN_HSCROLL || code == EN_CHANGE)) {
    InvalidateRect(source, nullptr, TRUE);
  }
}

// A skinned child gets no background, and a text box its own text colour;
// null for any other child, whose colours are the parent's own business.
HGDIOBJ OnCtlColor(HWND source, HDC dc) {
  int kind = GetPropInt(source, prop::Type);
  if (kind == 0) {
    return nullptr;
  }
  if (kind == kindTextBox) {
    SetTextColor(dc, static_cast<COLORREF>(GetPropInt(source, prop::TextColor)));
  }
  SetBkMode(dc, TRANSPARENT);
  return GetStockObject(NULL_BRUSH);
}

bool ModifyLong(HWND window, int index, LONG_PTR remove, LONG_PTR add, UINT frameFlags) {
  LONG_PTR old = GetWindowLongPtrA(window, index);
  LONG_PTR updated = (old & ~remove) | add;
  if (updated == old) {
    return false;
  }
  SetWindowLongPtrA(window, index, updated);
  if (frameFlags != 0) {
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | frameFlags);
  }
  return true;
}

}  // namespace

LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NOTIFY:
      OnNotify(reinterpret_cast<const NMHDR*>(lParam));
      break;
    case WM_COMMAND:
      OnCommand(reinterpret_cast<HWND>(lParam), HIWORD(wParam));
      break;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
      if (HGDIOBJ brush =
              OnCtlColor(reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam))) {
        return reinterpret_cast<LRESULT>(brush);
      }
      break;
    default:
      break;
  }
  return CallSavedProc(window, prop::WndProc, message, wParam, lParam);
}

LRESULT CALLBACK PictureProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(control, &paint);
      CacheBackground(control, dc);
      PaintPicture(control, dc);
      EndPaint(control, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_NCDESTROY:
      // The snapshot belongs to the control and would outlive it.
      DeleteSnapshot(control);
      break;
    default:
      break;
  }
  return CallSavedProc(control, prop::WndProc, message, wParam, lParam);
}

LRESULT CallSavedProc(HWND window, const char* name, UINT message, WPARAM wParam, LPARAM lParam) {
  auto saved = GetPropAs<WNDPROC>(window, name);
  if (!saved) {
    return DefWindowProcA(window, message, wParam, lParam);
  }
  return CallWindowProcA(saved, window, message, wParam, lParam);
}

void SubclassOnce(HWND window, WNDPROC procedure) {
  if (::GetPropA(window, prop::WndProc)) {
    return;
  }
  LONG_PTR previous =
      SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
  ::SetPropA(window, prop::WndProc, reinterpret_cast<HANDLE>(previous));
}

bool ModifyStyle(HWND window, LONG_PTR remove, LONG_PTR add, UINT frameFlags) {
  return ModifyLong(window, GWL_STYLE, remove, add, frameFlags);
}

bool ModifyExStyle(HWND window, LONG_PTR remove, LONG_PTR add, UINT frameFlags) {
  return ModifyLong(window, GWL_EXSTYLE, remove, add, frameFlags);
}

void InvalidateInParent(HWND control) {
  RECT rect = {};
  GetWindowRect(control, &rect);
  POINT corner = {rect.left, rect.top};
  HWND parent = GetParent(control);
  ScreenToClient(parent, &corner);
  RECT inParent = {corner.x, corner.y, corner.x + (rect.right - rect.left),
                   corner.y + (rect.bottom - rect.top)};
  InvalidateRect(parent, &inParent, FALSE);
  InvalidateRect(control, nullptr, FALSE);
}

std::string GetControlText(HWND control) {
  int length = GetWindowTextLengthA(control);
  if (length <= 0) {
    return std::string();
  }
  std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
  int read = GetWindowTextA(control, buffer.data(), length + 1);
  return std::string(buffer.data(), read > 0 ? static_cast<size_t>(read) : 0);
}

}  // namespace dropshrink::skin
