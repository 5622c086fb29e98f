#include "app/result_pictures.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <utility>

namespace dropshrink {

namespace {

namespace gp = skin::gp;
using Font = Scoped<skin::GpFontTraits>;
using FontFamily = Scoped<skin::GpFontFamilyTraits>;
using StringFormat = Scoped<skin::GpStringFormatTraits>;

// Ink of the strip's own words, and of what asks for a click.
constexpr Gdiplus::ARGB kInk = 0xFF1E2A1E;
constexpr Gdiplus::ARGB kLinkInk = 0xFF7A1E12;
constexpr Gdiplus::ARGB kPanel = 0xF5E6ECE0;
constexpr Gdiplus::ARGB kPanelEdge = 0xFF6E7F66;
constexpr Gdiplus::ARGB kBarTrack = 0x80FFFFFF;
constexpr Gdiplus::ARGB kBarFill = 0xFF3E5C3A;

// A font that holds Chinese, whichever the system has: Windows' own, then
// what Linux desktops under Wine bring.
Font ChineseFont(float pixels, bool bold) {
  static const wchar_t* const kFamilies[] = {L"Microsoft YaHei", L"SimHei", L"SimSun",
                                             L"WenQuanYi Micro Hei", L"Arial"};
  for (const wchar_t* name : kFamilies) {
    FontFamily family;
    if (gp::GdipCreateFontFamilyFromName(name, nullptr, family.Out()) != Gdiplus::Ok) continue;
    Font font;
    if (gp::GdipCreateFont(family.Get(), pixels, bold ? Gdiplus::FontStyleBold : 0,
                           Gdiplus::UnitPixel, font.Out()) == Gdiplus::Ok)
      return font;
  }
  return Font();
}

// One line, cut with an ellipsis where it does not fit.
StringFormat LineFormat(Gdiplus::StringAlignment alignment) {
  StringFormat format;
  gp::GdipCreateStringFormat(Gdiplus::StringFormatFlagsNoWrap, LANG_NEUTRAL, format.Out());
  gp::GdipSetStringFormatAlign(format.Get(), alignment);
  gp::GdipSetStringFormatLineAlign(format.Get(), Gdiplus::StringAlignmentCenter);
  gp::GdipSetStringFormatTrimming(format.Get(), Gdiplus::StringTrimmingEllipsisCharacter);
  return format;
}

void DrawLine(Gdiplus::GpGraphics* graphics, const std::wstring& text, const Font& font,
              Gdiplus::ARGB ink, const PictureRect& where, Gdiplus::StringAlignment alignment) {
  if (!font) return;
  skin::ScopedGpBrush brush;
  gp::GdipCreateSolidFill(ink, reinterpret_cast<Gdiplus::GpSolidFill**>(brush.Out()));
  StringFormat format = LineFormat(alignment);
  const Gdiplus::RectF box(static_cast<Gdiplus::REAL>(where.left),
                           static_cast<Gdiplus::REAL>(where.top),
                           static_cast<Gdiplus::REAL>(where.width),
                           static_cast<Gdiplus::REAL>(where.height));
  gp::GdipDrawString(graphics, text.c_str(), -1, font.Get(), &box, format.Get(), brush.Get());
}

void FillRect(Gdiplus::GpGraphics* graphics, Gdiplus::ARGB colour, int left, int top, int width,
              int height) {
  skin::ScopedGpBrush brush;
  gp::GdipCreateSolidFill(colour, reinterpret_cast<Gdiplus::GpSolidFill**>(brush.Out()));
  gp::GdipFillRectangleI(graphics, brush.Get(), left, top, width, height);
}

// A clear picture of width x height and a graphics over it; both null when
// GDI+ cannot make them.
struct Canvas {
  skin::ScopedGpImage image;
  skin::ScopedGpGraphics graphics;
};

Canvas NewCanvas(int width, int height) {
  Canvas canvas;
  Gdiplus::GpBitmap* bitmap = nullptr;
  if (gp::GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppPARGB, nullptr, &bitmap) !=
      Gdiplus::Ok)
    return canvas;
  canvas.image.Reset(bitmap);
  if (gp::GdipGetImageGraphicsContext(canvas.image.Get(), canvas.graphics.Out()) != Gdiplus::Ok) {
    canvas.image.Reset();
    return canvas;
  }
  gp::GdipSetTextRenderingHint(canvas.graphics.Get(), Gdiplus::TextRenderingHintAntiAliasGridFit);
  gp::GdipGraphicsClear(canvas.graphics.Get(), 0);
  return canvas;
}

std::wstring Format(const wchar_t* pattern, ...) {
  wchar_t text[256];
  va_list arguments;
  va_start(arguments, pattern);
  std::vswprintf(text, sizeof text / sizeof text[0], pattern, arguments);
  va_end(arguments);
  return text;
}

// A text of the ANSI code page in force, in UTF-16.
std::wstring Wide(const std::string& text) {
  const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(length > 0 ? static_cast<size_t>(length) : 1, L'\0');
  if (length > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], length);
  wide.resize(std::wcslen(wide.c_str()));
  return wide;
}

// The name a path ends in, in UTF-16.
std::wstring NameOf(const std::string& path) {
  const std::wstring wide = Wide(path);
  const size_t separator = wide.find_last_of(L"\\/");
  return separator == std::wstring::npos ? wide : wide.substr(separator + 1);
}

}  // namespace

std::wstring ByteSizeText(uint64_t bytes) {
  if (bytes < 1024) return Format(L"%u B", static_cast<unsigned>(bytes));
  if (bytes < 1024 * 1024)
    return Format(L"%u KB", static_cast<unsigned>((bytes + 512) / 1024));
  const double megabytes = static_cast<double>(bytes) / (1024.0 * 1024.0);
  if (megabytes < 1024) return Format(L"%.1f MB", megabytes);
  return Format(L"%.2f GB", megabytes / 1024.0);
}

std::vector<std::wstring> ResultLines(const DropSummary& summary) {
  std::vector<std::wstring> lines;
  // 已转换 N 个文件（跳过 M 个）
  std::wstring converted = Format(L"\u5DF2\u8F6C\u6362 %u \u4E2A\u6587\u4EF6",
                                  static_cast<unsigned>(summary.converted));
  if (summary.skipped > 0)
    converted += Format(L"\uFF08\u8DF3\u8FC7 %u \u4E2A\uFF09", static_cast<unsigned>(summary.skipped));
  lines.push_back(converted);
  if (summary.converted > 0) {
    // A → B，节省 N% (or 增大 N% when the JPEGs came out larger)
    const double before = static_cast<double>(summary.bytesBefore);
    const double after = static_cast<double>(summary.bytesAfter);
    const int change = before > 0 ? static_cast<int>((after - before) * 100.0 / before + (after < before ? -0.5 : 0.5)) : 0;
    lines.push_back(ByteSizeText(summary.bytesBefore) + L" \u2192 " + ByteSizeText(summary.bytesAfter) +
                    (change <= 0 ? Format(L"\uFF0C\u8282\u7701 %d%%", -change)
                                 : Format(L"\uFF0C\u589E\u5927 %d%%", change)));
  } else {
    lines.push_back(std::wstring());
  }
  if (!summary.failures.empty()) {
    // N 个未能转换 · 点此查看原因
    lines.push_back(Format(L"%u \u4E2A\u672A\u80FD\u8F6C\u6362 \u00B7 \u70B9\u6B64\u67E5\u770B\u539F\u56E0",
                           static_cast<unsigned>(summary.failures.size())));
  } else if (summary.converted > 0) {
    // 点击打开输出文件夹
    lines.push_back(L"\u70B9\u51FB\u6253\u5F00\u8F93\u51FA\u6587\u4EF6\u5939");
  } else {
    lines.push_back(std::wstring());
  }
  return lines;
}

std::vector<std::wstring> FailureLines(const DropSummary& summary, size_t most) {
  std::vector<std::wstring> lines;
  const size_t shown = summary.failures.size() > most ? most - 1 : summary.failures.size();
  for (size_t i = 0; i < shown; ++i) {
    const FailedSource& failure = summary.failures[i];
    lines.push_back(NameOf(failure.path) + L": " + Wide(failure.reason));
  }
  if (shown < summary.failures.size()) {
    // ……另有 N 个
    lines.push_back(Format(L"\u2026\u2026\u53E6\u6709 %u \u4E2A",
                           static_cast<unsigned>(summary.failures.size() - shown)));
  }
  return lines;
}

skin::ScopedGpImage ProgressPicture(Gdiplus::GpImage* busy, size_t ended, size_t total) {
  Canvas canvas = NewCanvas(400, 100);
  if (!canvas.graphics) return skin::ScopedGpImage();
  Gdiplus::GpGraphics* graphics = canvas.graphics.Get();
  if (busy) gp::GdipDrawImageRectI(graphics, busy, 0, 0, 400, 100);
  const Font font = ChineseFont(12.0f, false);
  DrawLine(graphics,
           Format(L"%u / %u", static_cast<unsigned>(ended), static_cast<unsigned>(total)), font,
           kInk, PictureRect{0, 70, 400, 16}, Gdiplus::StringAlignmentCenter);
  constexpr int kBarLeft = 40, kBarWidth = 320, kBarTop = 88, kBarHeight = 4;
  FillRect(graphics, kBarTrack, kBarLeft, kBarTop, kBarWidth, kBarHeight);
  const int filled = total > 0 ? static_cast<int>(kBarWidth * static_cast<double>(ended) / total) : 0;
  if (filled > 0) FillRect(graphics, kBarFill, kBarLeft, kBarTop, filled, kBarHeight);
  canvas.graphics.Reset();
  return std::move(canvas.image);
}

skin::ScopedGpImage ResultPicture(const DropSummary& summary) {
  Canvas canvas = NewCanvas(400, 100);
  if (!canvas.graphics) return skin::ScopedGpImage();
  Gdiplus::GpGraphics* graphics = canvas.graphics.Get();
  const std::vector<std::wstring> lines = ResultLines(summary);
  const Font title = ChineseFont(17.0f, true);
  const Font body = ChineseFont(14.0f, false);
  DrawLine(graphics, lines[0], title, kInk, PictureRect{10, 24, 380, 22},
           Gdiplus::StringAlignmentCenter);
  DrawLine(graphics, lines[1], body, kInk, PictureRect{10, 48, 380, 20},
           Gdiplus::StringAlignmentCenter);
  DrawLine(graphics, lines[2], body, summary.failures.empty() ? kInk : kLinkInk,
           PictureRect{10, 72, 380, 20}, Gdiplus::StringAlignmentCenter);
  canvas.graphics.Reset();
  return std::move(canvas.image);
}

skin::ScopedGpImage FailuresPicture(const DropSummary& summary, int width, int height) {
  Canvas canvas = NewCanvas(width, height);
  if (!canvas.graphics) return skin::ScopedGpImage();
  Gdiplus::GpGraphics* graphics = canvas.graphics.Get();
  FillRect(graphics, kPanel, 0, 0, width, height);
  skin::ScopedGpPen edge;
  gp::GdipCreatePen1(kPanelEdge, 2.0f, Gdiplus::UnitPixel, edge.Out());
  gp::GdipDrawRectangleI(graphics, edge.Get(), 1, 1, width - 2, height - 2);
  const Font title = ChineseFont(16.0f, true);
  const Font body = ChineseFont(13.0f, false);
  // 这些文件未能转换
  DrawLine(graphics, L"\u8FD9\u4E9B\u6587\u4EF6\u672A\u80FD\u8F6C\u6362", title, kInk,
           PictureRect{16, 10, width - 32, 24}, Gdiplus::StringAlignmentNear);
  constexpr int kLineHeight = 19;
  const int listTop = 42;
  const size_t room = static_cast<size_t>((kFailuresOkZone.top - 8 - listTop) / kLineHeight);
  const std::vector<std::wstring> lines = FailureLines(summary, room);
  for (size_t i = 0; i < lines.size(); ++i)
    DrawLine(graphics, lines[i], body, kInk,
             PictureRect{16, listTop + static_cast<int>(i) * kLineHeight, width - 32, kLineHeight},
             Gdiplus::StringAlignmentNear);
  const PictureRect ok = kFailuresOkZone;
  FillRect(graphics, kBarFill, ok.left, ok.top, ok.width, ok.height);
  // 确定
  DrawLine(graphics, L"\u786E\u5B9A", body, 0xFFFFFFFF, ok, Gdiplus::StringAlignmentCenter);
  canvas.graphics.Reset();
  return std::move(canvas.image);
}

}  // namespace dropshrink
