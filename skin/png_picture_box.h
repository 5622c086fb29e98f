// Skinned child controls: pictures, buttons and text boxes whose look lives
// in window properties and is drawn by the toolkit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "skin/gdiplus_flat.h"
#include "skin/image_loading.h"

namespace dropshrink::skin {

// The window text that marks the toolkit's own picture controls.
extern const char pictureControlText[];

// A thin handle on one child window: copies drive the same control, and
// destroying the object leaves the control alone.
class PngPictureBox {
 public:
  bool Attach(HWND control);
  HWND GetHandle() const { return control; }
  void SetProp(const char* name, int32_t value);
  int32_t GetProp(const char* name) const;
  LRESULT SendMsg(UINT message, WPARAM wParam, LPARAM lParam);
  void SetToolTip(const char* text, bool nearCursor = true);
  void Move(std::optional<int> left, std::optional<int> top, std::optional<int> width,
            std::optional<int> height, bool noRedraw = false);
  bool IsValid() const;
  void Redraw();
  HWND Create(HWND parent, int left, int top, int width, int height);
  void AttachPicture(HWND window, Gdiplus::GpImage* image);
  void SetImage(Gdiplus::GpImage* image);
  void SetImageFromBytes(const void* bytes, size_t size);
  void SetImageFromBytes(const ByteArray& bytes);
  void SetBackType(int mode);

 private:
  HWND control = nullptr;
};

// On the parent of skinned controls: their notifications and colours.
LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// On picture controls outside layered windows: they paint over a snapshot.
LRESULT CALLBACK PictureProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam);
void SubclassOnce(HWND window, WNDPROC procedure);
// Chains to the procedure saved in the window's property `name`, or to the
// default one when nothing was saved, so that a stray call never jumps
// through a null pointer.
LRESULT CallSavedProc(HWND window, const char* name, UINT message, WPARAM wParam, LPARAM lParam);
bool ModifyStyle(HWND window, LONG_PTR remove, LONG_PTR add, UINT frameFlags);
bool ModifyExStyle(HWND window, LONG_PTR remove, LONG_PTR add, UINT frameFlags);
void InvalidateInParent(HWND control);
std::string GetControlText(HWND control);

}  // namespace dropshrink::skin
