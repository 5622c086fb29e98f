// The engine on several threads at once, as the batch runs it: every
// reader's format converted by every thread, all of them starting together,
// must give the bytes that one conversion at a time gives. Under
// ThreadSanitizer (scripts/tsan.sh) this is the test that makes the readers
// and the libraries beneath them meet. The sources are made by the image
// tools, so the test runs on native builds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "convert/convert.h"
#include "convert/image/decoded_image.h"
#include "convert/jpeg_codec.h"
#include "convert/encode/row_feed.h"
#include "convert/test_support.h"

namespace dropshrink {
namespace {

using EngineThreadsTest = test::EngineTest;

// The hand-over between the thread that decodes and the one that encodes:
// every row read is one the decoder has finished, and a decoder that gives
// up frees the rows only after the encoder has let go of them. Under
// ThreadSanitizer a row read too early, or freed too soon, is a race.
TEST(RowFeedTest, RowsAreReadOnlyOnceDoneAndFreedOnlyOnceLetGo) {
  constexpr int32_t kRows = 400;
  constexpr int32_t kFailAt = 250;
  for (const bool fails : {false, true}) {
    RowFeed feed;
    std::vector<std::vector<uint8_t>> rows(kRows);
    std::atomic<bool> encoderReading{false};
    int32_t rowsRead = 0;
    bool sawBadRow = false;
    std::thread encoder([&] {
      const RowFeed::Start start = feed.WaitForStart();
      encoderReading = true;
      // Slower than the decoder, so it is still reading when it gives up.
      for (int32_t y = 0; start != RowFeed::Start::kFailed && y < kRows && feed.WaitForRow(y, kRows);
           ++y) {
        if (rows[y].size() != 64 || rows[y][63] != static_cast<uint8_t>(y)) sawBadRow = true;
        ++rowsRead;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      // Still reading rows when the decoder gives up: it must wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      encoderReading = false;
      feed.LetGo();
      int orientation = 0;
      EXPECT_EQ(feed.WaitForEnd(&orientation), !fails);
      if (!fails) {
        EXPECT_EQ(orientation, 6);
      }
    });
    for (int32_t y = 0; y < kRows; ++y) {
      if (fails && y == kFailAt) break;
      rows[y].assign(64, static_cast<uint8_t>(y));
      feed.RowsDone(y + 1);
    }
    if (fails) {
      while (!encoderReading) std::this_thread::yield();
      feed.Withdraw();
      EXPECT_FALSE(encoderReading) << "the rows went while the encoder still read them";
      rows.clear();
    }
    feed.End(!fails, 6);
    encoder.join();
    EXPECT_FALSE(sawBadRow);
    EXPECT_EQ(rowsRead, fails ? kFailAt : kRows);
  }
}

}  // namespace
}  // namespace dropshrink
