// Owners of one GDI+ text object each, used to draw a skinned text box.
// The object that made its handle deletes it, when it goes or is given
// another; a copy shares the handle without owning it.
#pragma once

#include "skin/gdiplus_flat.h"
#include "skin/scoped_gdiplus.h"
#include "skin/shared_on_copy.h"

namespace dropshrink::skin {

class SkinFontFamily {
 public:
  void DeleteHandle() { handle.Reset(); }
  int FamilyFromName(const char* name);
  Gdiplus::GpFontFamily* GetHandle() const { return handle.Get(); }
  void SetHandle(Gdiplus::GpFontFamily* h) { handle.Reset(h); }

 private:
  SharedOnCopy<GpFontFamilyTraits> handle;
};

class SkinFont {
 public:
  void DeleteHandle() { handle.Reset(); }
  int FontFromName(const char* name, float size, int style, int unit);
  int FontFromDC(HDC dc);
  Gdiplus::GpFont* FontFromWindow(HWND window);
  Gdiplus::GpFont* FontFromGdiFont(HFONT gdiFont);
  Gdiplus::GpFont* GetHandle() const { return handle.Get(); }
  void SetHandle(Gdiplus::GpFont* h) { handle.Reset(h); }
  int GetStyle(int* style) const;
  int GetSize(float* size) const;
  int GetUnit(int* unit) const;
  int GetHeight(Gdiplus::GpGraphics* graphics, float* height) const;

 private:
  SharedOnCopy<GpFontTraits> handle;
};

class SkinStringFormat {
 public:
  void DeleteHandle() { handle.Reset(); }
  void CreateStringFormat(int flags, int language);
  void SetAlignment(int alignment);
  void SetLineAlignment(int alignment);
  void SetAlignments(int alignment, int lineAlignment);
  void SetHandle(Gdiplus::GpStringFormat* h) { handle.Reset(h); }
  Gdiplus::GpStringFormat* GetHandle() const { return handle.Get(); }

 private:
  SharedOnCopy<GpStringFormatTraits> handle;
};

}  // namespace dropshrink::skin
