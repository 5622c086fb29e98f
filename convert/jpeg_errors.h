// libjpeg's errors, as the JPEG reader and writer take them: an error
// manager embedded with the jump buffer its error_exit returns through, armed
// by each operation that calls libjpeg, and what libjpeg said kept for the
// words of a failure. The functions that call setjmp keep only trivially
// destructible locals, so the jump skips no destructor.
#pragma once

#include <csetjmp>
#include <cstdio>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace dropshrink {

// What libjpeg said during the last operation: a fatal error's code, the
// errno of the failed call behind it and its words, and whether the data
// ran out before the last row (libjpeg then fills the rest).
struct JpegTrouble {
  int code = 0;
  int systemError = 0;
  char text[JMSG_LENGTH_MAX] = {};
  bool endedEarly = false;
};

struct JpegErrorTrap {
  jpeg_error_mgr manager;
  jmp_buf jump;
  JpegTrouble* trouble;
};

// libjpeg's jpeg_std_error, or jpegli's jpegli_std_error for an object of
// jpegli's: each library formats its own messages.
using StdErrorFunction = jpeg_error_mgr* (*)(jpeg_error_mgr*);

// Points `object`'s errors at `trap`, which records into `trouble`; the
// caller then calls setjmp(trap->jump) in its own frame.
void ArmTrap(JpegErrorTrap* trap, JpegTrouble* trouble, j_common_ptr object,
             StdErrorFunction stdError = jpeg_std_error);

// An error manager for the time between operations, and while an object is
// destroyed: libjpeg's error manager must never be a trap in a frame that
// has returned. Its messages go nowhere.
class RestingErrors {
 public:
  explicit RestingErrors(StdErrorFunction stdError = jpeg_std_error);
  RestingErrors(const RestingErrors&) = delete;
  RestingErrors& operator=(const RestingErrors&) = delete;
  void Rest(j_common_ptr object) { object->err = &manager_; }

 private:
  jpeg_error_mgr manager_;
};

}  // namespace dropshrink
