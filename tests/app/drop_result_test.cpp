#include "app/drop_result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "convert/convert.h"

namespace dropshrink {
namespace {

using test::TempFolder;

PlannedConversion Planned(const std::string& source, const std::string& target,
                          bool fromFolderScan = false) {
  PlannedConversion conversion;
  conversion.source = BatchSource(source, fromFolderScan);
  conversion.target = target;
  return conversion;
}

// What the strip shows after a drop is counted as the command line counts
// it: conversions with the bytes of their sources and targets, skipped
// files, and failures in the order of the sources with the command line's
// words, whatever order the conversions end in.
TEST(DropRecorderTest, CountsAsTheCommandLineCounts) {
  TempFolder folder("recorded");
  ASSERT_TRUE(test::WriteSmallBmp(folder.File("a.bmp"), 10, 10));
  ASSERT_TRUE(test::WriteSmallBmp(folder.File("b.bmp"), 20, 10));
  ASSERT_TRUE(test::WriteSmallBmp(folder.File("a.jpg"), 4, 4));
  ASSERT_TRUE(test::WriteSmallBmp(folder.File("b.jpg"), 2, 2));
  const std::vector<PlannedConversion> plan = {
      Planned(folder.File("a.bmp"), folder.File("a.jpg")),
      Planned(folder.File("notes.txt"), folder.File("notes.jpg"), true),
      Planned(folder.File("cut.png"), folder.File("cut.jpg")),
      Planned(folder.File("b.bmp"), folder.File("b.jpg")),
      Planned(folder.File("held.tmp"), folder.File("photo.jpg")),
  };
  PlannedConversion offered = plan[4];
  offered.source.name = "photo.heic";
  ConvertDetail notAnImage;
  notAnImage.reason = ConvertReason::kNotAnImage;
  ConvertDetail unsupported;
  unsupported.reason = ConvertReason::kUnsupported;
  unsupported.what = "interlaced PNG of 16 bits";
  ConvertDetail missing;
  missing.reason = ConvertReason::kSourceMissing;

  std::vector<std::pair<size_t, size_t>> progress;
  DropRecorder recorder(nullptr, [&](size_t ended, size_t total) {
    progress.push_back({ended, total});
  }, 0);
  auto end = [&](size_t index, size_t completed, const PlannedConversion& conversion, int32_t result,
                 const ConvertDetail& detail) {
    recorder.OnConverted(BatchStep{index, completed, plan.size()}, conversion, result, detail);
  };
  // Ended out of order, as several at once end.
  end(4, 1, plan[3], kConverted, ConvertDetail());
  end(5, 2, offered, kSourceMissing, missing);
  end(3, 3, plan[2], kNotDecodable, unsupported);
  end(1, 4, plan[0], kConverted, ConvertDetail());
  end(2, 5, plan[1], kNotDecodable, notAnImage);

  const DropSummary summary = recorder.Summary();
  EXPECT_EQ(summary.total, 5u);
  EXPECT_EQ(summary.converted, 2u);
  EXPECT_EQ(summary.skipped, 1u);
  EXPECT_EQ(summary.bytesBefore, FileBytes(folder.File("a.bmp")) + FileBytes(folder.File("b.bmp")));
  EXPECT_EQ(summary.bytesAfter, FileBytes(folder.File("a.jpg")) + FileBytes(folder.File("b.jpg")));
  EXPECT_EQ(summary.firstOutput, folder.File("a.jpg")) << "the first in the order of the sources";
  ASSERT_EQ(summary.failures.size(), 2u);
  EXPECT_EQ(summary.failures[0].path, folder.File("cut.png"));
  EXPECT_EQ(summary.failures[0].reason, "not supported: interlaced PNG of 16 bits");
  EXPECT_EQ(summary.failures[1].path, "photo.heic") << "an offered item goes by its own name";
  EXPECT_EQ(summary.failures[1].reason, "not found");
  ASSERT_EQ(progress.size(), 5u);
  EXPECT_EQ(progress.back(), (std::pair<size_t, size_t>{5, 5}));
}

// Progress comes at most every interval, but the last always comes.
TEST(DropRecorderTest, ProgressIsThrottledButTheEndAlwaysComes) {
  std::vector<size_t> told;
  DropRecorder recorder(nullptr, [&](size_t ended, size_t) { told.push_back(ended); }, 60000);
  const PlannedConversion conversion = Planned("C:\\none\\a.png", "C:\\none\\a.jpg");
  ConvertDetail missing;
  missing.reason = ConvertReason::kSourceMissing;
  for (size_t i = 1; i <= 50; ++i)
    recorder.OnConverted(BatchStep{i, i, 50}, conversion, kSourceMissing, missing);
  ASSERT_FALSE(told.empty());
  EXPECT_LE(told.size(), 2u);
  EXPECT_EQ(told.back(), 50u);
}

}  // namespace
}  // namespace dropshrink
