#include "app/result_pictures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/embedded_pictures.h"

namespace dropshrink {
namespace {

namespace gp = skin::gp;

TEST(ResultPicturesTest, ByteSizes) {
  struct Row {
    uint64_t bytes;
    const wchar_t* text;
  } rows[] = {
      {0, L"0 B"},           {1023, L"1023 B"},       {1024, L"1 KB"},
      {1536, L"2 KB"},       {1048575, L"1024 KB"},   {1048576, L"1.0 MB"},
      {12900000, L"12.3 MB"}, {uint64_t{5} << 30, L"5.00 GB"},
  };
  for (const Row& row : rows) EXPECT_EQ(ByteSizeText(row.bytes), row.text) << row.bytes;
}

DropSummary Summary(size_t converted, size_t skipped, size_t failed, uint64_t before,
                    uint64_t after) {
  DropSummary summary;
  summary.converted = converted;
  summary.skipped = skipped;
  summary.total = converted + skipped + failed;
  summary.bytesBefore = before;
  summary.bytesAfter = after;
  for (size_t i = 0; i < failed; ++i)
    summary.failures.push_back({"C:\\in\\bad" + std::to_string(i) + ".jpg", "undecodable"});
  return summary;
}

// What the strip says after a batch, line by line.
TEST(ResultPicturesTest, ResultLines) {
  struct Row {
    const char* label;
    DropSummary summary;
    std::vector<std::wstring> lines;
  } rows[] = {
      {"all converted, smaller", Summary(8, 0, 0, 12900000, 2200000),
       // 已转换 8 个文件 / 12.3 MB → 2.1 MB，节省 83% / 点击打开输出文件夹
       {L"\u5DF2\u8F6C\u6362 8 \u4E2A\u6587\u4EF6",
        L"12.3 MB \u2192 2.1 MB\uFF0C\u8282\u7701 83%",
        L"\u70B9\u51FB\u6253\u5F00\u8F93\u51FA\u6587\u4EF6\u5939"}},
      {"some failed, some skipped, larger", Summary(1, 3, 2, 1000, 1200),
       // ……（跳过 3 个） / 增大 20% / 2 个未能转换 · 点此查看原因
       {L"\u5DF2\u8F6C\u6362 1 \u4E2A\u6587\u4EF6\uFF08\u8DF3\u8FC7 3 \u4E2A\uFF09",
        L"1000 B \u2192 1 KB\uFF0C\u589E\u5927 20%",
        L"2 \u4E2A\u672A\u80FD\u8F6C\u6362 \u00B7 \u70B9\u6B64\u67E5\u770B\u539F\u56E0"}},
      {"nothing converted", Summary(0, 0, 1, 0, 0),
       {L"\u5DF2\u8F6C\u6362 0 \u4E2A\u6587\u4EF6", L"",
        L"1 \u4E2A\u672A\u80FD\u8F6C\u6362 \u00B7 \u70B9\u6B64\u67E5\u770B\u539F\u56E0"}},
  };
  for (const Row& row : rows) EXPECT_EQ(ResultLines(row.summary), row.lines) << row.label;
}

// Each failure by its file's name and the command line's words; past the
// room, how many more there are.
TEST(ResultPicturesTest, FailureLines) {
  DropSummary summary = Summary(0, 0, 3, 0, 0);
  summary.failures[1].reason = "picture too large: 70000 x 100";
  EXPECT_EQ(FailureLines(summary, 5),
            (std::vector<std::wstring>{L"bad0.jpg: undecodable",
                                       L"bad1.jpg: picture too large: 70000 x 100",
                                       L"bad2.jpg: undecodable"}));
  // ……另有 2 个
  EXPECT_EQ(FailureLines(summary, 2),
            (std::vector<std::wstring>{L"bad0.jpg: undecodable", L"\u2026\u2026\u53E6\u6709 2 \u4E2A"}));
}

// The fraction of the bar's row of pixels that is its filled colour.
double BarFilled(Gdiplus::GpImage* image) {
  int filled = 0;
  for (int x = 40; x < 360; ++x) {
    Gdiplus::ARGB colour = 0;
    gp::GdipBitmapGetPixel(reinterpret_cast<Gdiplus::GpBitmap*>(image), x, 89, &colour);
    filled += (colour & 0x00FFFFFF) == 0x3E5C3A;
  }
  return filled / 320.0;
}

TEST(ResultPicturesTest, ProgressBarGrowsWithTheConversionsEnded) {
  Gdiplus::GpImage* busy = LoadedPicture(BusyOverlayPng);
  ASSERT_NE(busy, nullptr);
  const skin::ScopedGpImage none = ProgressPicture(busy, 0, 500);
  const skin::ScopedGpImage early = ProgressPicture(busy, 50, 500);
  const skin::ScopedGpImage late = ProgressPicture(busy, 400, 500);
  ASSERT_TRUE(none && early && late);
  EXPECT_EQ(BarFilled(none.Get()), 0.0);
  EXPECT_NEAR(BarFilled(early.Get()), 0.1, 0.01);
  EXPECT_NEAR(BarFilled(late.Get()), 0.8, 0.01);
}

}  // namespace
}  // namespace dropshrink
