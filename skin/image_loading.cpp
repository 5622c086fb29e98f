#include "skin/image_loading.h"

#include <map>
#include <utility>

#include <objbase.h>

#include "skin/hglobal_stream.h"

namespace dropshrink::skin {

namespace {

// Only stored: GDI+ runs until the process ends.
ULONG_PTR gdiplusToken = 0;
GUID frameDimensionTime = {};

// Images from LoadImageFromBytes keep reading their stream after loading
// (GDI+ may decode lazily, and an animated GIF is decoded frame by frame),
// so each one's block and stream are kept here until the image is disposed.
std::map<Gdiplus::GpImage*, HGlobalStream>& LoadedImageStreams() {
  static std::map<Gdiplus::GpImage*, HGlobalStream> streams;
  return streams;
}

}  // namespace

void InitSkinToolkit() {
  StartGdiplus();
  frameDimensionTime = GUID{};
  ByteArray name = AnsiToWide("{6AEDBD6D-3FB5-418A-83A6-7F45229DC872}");
  CLSIDFromString(reinterpret_cast<LPCOLESTR>(name.data()), &frameDimensionTime);

  WNDCLASSEXA cls = {};
  cls.cbSize = sizeof(cls);
  cls.style = CS_HREDRAW | CS_VREDRAW;
  cls.lpfnWndProc = DefWindowProcA;
  cls.hInstance = GetModuleHandleA(nullptr);
  cls.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  cls.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  cls.lpszClassName = "BexilLoadDialog";
  RegisterClassExA(&cls);
}

const GUID& FrameDimensionTime() { return frameDimensionTime; }

int StartGdiplus() {
  Gdiplus::GdiplusStartupInput input;
  input.GdiplusVersion = 1;
  input.DebugEventCallback = nullptr;
  input.SuppressBackgroundThread = FALSE;
  input.SuppressExternalCodecs = FALSE;
  return Gdiplus::GdiplusStartup(&gdiplusToken, &input, nullptr);
}

ByteArray AnsiToWide(const char* text) {
  if (!text) {
    text = "";
  }
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) {
    return ByteArray(2, 0);
  }
  ByteArray wide(static_cast<size_t>(n) * 2, 0);
  MultiByteToWideChar(CP_ACP, 0, text, -1, reinterpret_cast<LPWSTR>(wide.data()), n);
  return wide;
}

uint32_t ArgbFromColor(uint32_t colour, uint32_t alpha) {
  uint32_t red = colour & 0xFF;
  uint32_t green = (colour >> 8) & 0xFF;
  uint32_t blue = (colour >> 16) & 0xFF;
  return (blue + green * 256 + red * 65536) | (alpha << 24);
}

Gdiplus::GpImage* LoadImageFromBytes(const void* bytes, size_t size) {
  HGlobalStream source;
  IStream* stream = source.CreateStream(bytes, size, true);
  if (!stream) {
    return nullptr;
  }
  Gdiplus::GpImage* image = nullptr;
  if (gp::GdipLoadImageFromStream(stream, &image) != Gdiplus::Ok) {
    return nullptr;
  }
  // Fails without effect for formats that have no time frames.
  gp::GdipImageSelectActiveFrame(image, &frameDimensionTime, 0);
  LoadedImageStreams().emplace(image, std::move(source));
  return image;
}

Gdiplus::GpImage* LoadImageFromBytes(const ByteArray& bytes) {
  return LoadImageFromBytes(bytes.data(), bytes.size());
}

void DisposeImage(Gdiplus::GpImage* image) {
  if (!image) {
    return;
  }
  gp::GdipDisposeImage(image);
  LoadedImageStreams().erase(image);
}

}  // namespace dropshrink::skin
