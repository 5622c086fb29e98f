// What a JPEG writer asks of rows still being decoded on another thread: to
// wait for each before reading it, and whether the target may be kept.
#pragma once

#include <cstdint>

namespace dropshrink {

class RowGate {
 public:
  // Waits until `row` of a picture of `height` rows is done: false when the
  // decode failed first.
  virtual bool WaitForRow(int32_t row, int32_t height) = 0;
  // Waits until the decode is over: true when it succeeded with the picture
  // upright, which is how its rows were written.
  virtual bool DecodedUpright() = 0;

 protected:
  ~RowGate() = default;
};

}  // namespace dropshrink
