// The pictures the program draws beyond its built-in ones: how far a batch
// has come, what it did, and the list of files it could not convert. Each
// is composed with GDI+ as the skin toolkit composes, and owned by whoever
// asked for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/drop_result.h"
#include "skin/scoped_gdiplus.h"

namespace dropshrink {

// "512 B", "856 KB", "12.3 MB".
std::wstring ByteSizeText(uint64_t bytes);

// The lines the strip shows after a batch: what was converted, the bytes
// before and after, and the failures (or where a click leads).
std::vector<std::wstring> ResultLines(const DropSummary& summary);

// The failures window's lines: each failed file's name and the words of
// its reason, as many as `most`, then how many more there are.
std::vector<std::wstring> FailureLines(const DropSummary& summary, size_t most);

// The busy picture with "ended / total" under its words and a bar beneath.
skin::ScopedGpImage ProgressPicture(Gdiplus::GpImage* busy, size_t ended, size_t total);

// The strip's overlay after a batch: ResultLines on a clear 400 x 100.
skin::ScopedGpImage ResultPicture(const DropSummary& summary);

// The failures window's whole picture, width x height: a panel with a
// title, FailureLines and an OK button where kFailuresOkZone lies.
skin::ScopedGpImage FailuresPicture(const DropSummary& summary, int width, int height);

// Where the failures window's OK button is drawn, and its zone lies.
struct PictureRect {
  int left;
  int top;
  int width;
  int height;
};
constexpr int kFailuresWidth = 480;
constexpr int kFailuresHeight = 300;
constexpr PictureRect kFailuresOkZone = {kFailuresWidth - 100, kFailuresHeight - 44, 80, 30};

}  // namespace dropshrink
