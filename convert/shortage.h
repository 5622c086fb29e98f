// How a conversion tells a failure for want of memory from one that lies in
// the file: the batch runs the former again alone, once the conversions
// beside it have ended.
#pragma once

#include <cerrno>

#include "convert/convert_detail.h"

namespace dropshrink {

// Memory ran out while `step` ran on this thread: *shortage becomes true.
// The libraries word running out of memory each in their own way, or not
// at all. libjpeg's JERR_OUT_OF_MEMORY and libwebp's
// VP8_STATUS_OUT_OF_MEMORY also stand for requests past their own limits,
// libheif's Memory_allocation_error mostly for its security limits,
// libpng and libtiff say it in words ("Out of memory", "No space for strip
// buffer", "insufficient memory"), and libde265's reaches libheif as a
// plugin error without any. What each of them met when memory did run out
// is a null from malloc, calloc, realloc or new, which leave ENOMEM in
// errno, as a failed mmap does.
template <class Step>
int WatchForShortage(bool* shortage, Step step) {
  errno = 0;
  const int result = step();
  if (errno == ENOMEM) *shortage = true;
  return result;
}

// A failure that came with a shortage of memory may not lie in the file:
// the batch runs it again alone. A reason with an errno of its own keeps it.
inline void NoteShortage(bool shortage, ConvertDetail* why) {
  if (shortage && why->reason != ConvertReason::kNone && why->error == 0) why->error = ENOMEM;
}

// The reason for a conversion that ran out of memory in our own code: the
// libraries run out in C and say so in their words.
inline void ReportOutOfMemory(ConvertReason reason, ConvertDetail* why) {
  *why = ConvertDetail();
  why->reason = reason;
  why->error = ENOMEM;
}

}  // namespace dropshrink
