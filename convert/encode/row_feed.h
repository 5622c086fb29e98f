// The rows of a picture handed from the thread that decodes it to the
// thread that encodes it while it is still being decoded, so one picture
// keeps two cores busy. The encoder never reads a row before the reader has
// finished it, and never reads any row once the reader has given up on the
// picture.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace dropshrink {

class RowFeed {
 public:
  RowFeed() = default;
  RowFeed(const RowFeed&) = delete;
  RowFeed& operator=(const RowFeed&) = delete;

  // The decoding side.
  //
  // Rows 0 to count - 1 are final, and so are the picture's shape, palette,
  // profile and (but for a PNG's trailing eXIf) orientation. The first call
  // starts the feed.
  void RowsDone(int32_t count);
  // The decode is over and every reader is closed: `decoded` says whether
  // it succeeded, `orientation` is how the rows must then be turned.
  void End(bool decoded, int orientation);
  // Before the picture's memory goes: a started feed is ended as failed,
  // and this waits until the encoder has let go of the rows.
  void Withdraw();

  // The encoding side.
  enum class Start { kStreaming, kDecoded, kFailed };
  // Waits until the first rows are done or the decode is over.
  Start WaitForStart();
  // Waits until `row` of a picture of `height` rows is done: false when
  // the decode failed first. An encoder that has caught up waits for a
  // band of rows at a time, not for each row.
  bool WaitForRow(int32_t row, int32_t height);
  // Waits until the decode is over: whether it succeeded, and the
  // orientation End gave.
  bool WaitForEnd(int* orientation);
  // The encoder reads no row from now on, unless the decode succeeds.
  void LetGo();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int32_t rowsDone_ = 0;
  bool started_ = false;
  bool ended_ = false;
  bool decoded_ = false;
  int orientation_ = 1;
  // What a waiting encoder waits for: rows done, or 0 for any change.
  bool encoderWaiting_ = false;
  int32_t rowsWanted_ = 0;
  bool letGo_ = false;
};

}  // namespace dropshrink
