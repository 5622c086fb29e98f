#include "convert/encode/row_feed.h"

#include <cstdint>

namespace dropshrink {

void RowFeed::RowsDone(int32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (count <= rowsDone_ && started_) return;
  if (count > rowsDone_) rowsDone_ = count;
  started_ = true;
  // A wake-up costs more than a row: an encoder gets one when it can go on.
  if (encoderWaiting_ && rowsDone_ >= rowsWanted_) changed_.notify_all();
}

void RowFeed::End(bool decoded, int orientation) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ended_) return;
  ended_ = true;
  decoded_ = decoded;
  orientation_ = orientation;
  changed_.notify_all();
}

void RowFeed::Withdraw() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!started_) return;
  if (!ended_) {
    ended_ = true;
    decoded_ = false;
    changed_.notify_all();
  }
  changed_.wait(lock, [this] { return letGo_; });
}

RowFeed::Start RowFeed::WaitForStart() {
  std::unique_lock<std::mutex> lock(mutex_);
  encoderWaiting_ = true;
  changed_.wait(lock, [this] { return started_ || ended_; });
  encoderWaiting_ = false;
  if (ended_) return decoded_ ? Start::kDecoded : Start::kFailed;
  return Start::kStreaming;
}

bool RowFeed::WaitForRow(int32_t row, int32_t height) {
  // libjpeg takes 16 rows at a time at most; a band of 64 keeps the
  // hand-overs few.
  constexpr int32_t kBand = 64;
  std::unique_lock<std::mutex> lock(mutex_);
  if (row < rowsDone_) return true;
  encoderWaiting_ = true;
  rowsWanted_ = row + 1 + (height - row - 1 < kBand ? height - row - 1 : kBand - 1);
  changed_.wait(lock, [this] { return rowsDone_ >= rowsWanted_ || ended_; });
  encoderWaiting_ = false;
  rowsWanted_ = 0;
  // A reader that succeeds has finished every row it will give; one that
  // stopped early leaves the rest as the picture store holds them.
  return row < rowsDone_ || decoded_;
}

bool RowFeed::WaitForEnd(int* orientation) {
  std::unique_lock<std::mutex> lock(mutex_);
  encoderWaiting_ = true;
  rowsWanted_ = INT32_MAX;  // rows alone never wake it
  changed_.wait(lock, [this] { return ended_; });
  encoderWaiting_ = false;
  rowsWanted_ = 0;
  if (orientation) *orientation = orientation_;
  return decoded_;
}

void RowFeed::LetGo() {
  std::lock_guard<std::mutex> lock(mutex_);
  letGo_ = true;
  changed_.notify_all();
}

}  // namespace dropshrink
