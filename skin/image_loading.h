// The bottom of the skin toolkit: GDI+ start-up, images made from byte
// arrays through memory streams (HGlobalStream), text and colour conversions
// for GDI+.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "skin/gdiplus_flat.h"

namespace dropshrink::skin {

using ByteArray = std::vector<unsigned char>;

// Starts GDI+ for the life of the process; call once, before any window.
void InitSkinToolkit();
// GDI+'s time dimension of animated images, parsed by InitSkinToolkit; all
// zero before.
const GUID& FrameDimensionTime();
// The GdiplusStartup status, 0 on success.
int StartGdiplus();
// UTF-16LE of an ANSI text, terminating zero unit included.
ByteArray AnsiToWide(const char* text);
// 0x00BBGGRR and an alpha to GDI+'s 0xAARRGGBB.
uint32_t ArgbFromColor(uint32_t colour, uint32_t alpha);
// A GDI+ image decoded from the bytes, positioned on its first frame; 0 when
// the bytes are no image. The memory behind it lives as long as the image.
Gdiplus::GpImage* LoadImageFromBytes(const void* bytes, size_t size);
Gdiplus::GpImage* LoadImageFromBytes(const ByteArray& bytes);
// Disposes an image made by LoadImageFromBytes and frees the memory behind it.
// The toolkit never calls it; it is for owners that replace their images.
void DisposeImage(Gdiplus::GpImage* image);

}  // namespace dropshrink::skin
