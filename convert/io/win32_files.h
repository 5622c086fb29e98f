// The Win32 pieces the source and target files share.
#pragma once

#include <cstdio>

#include <windows.h>

namespace dropshrink {

// The errno that stands for a Win32 error code, so both platforms describe
// their failures with the same words.
int ErrnoFromWin32(unsigned long code);

// A C-runtime stream over an open file handle, binary, for reading or for
// writing; the stream owns the handle from then on. Null when the runtime
// has no descriptor left, and the handle is then closed.
FILE* StreamOverHandle(HANDLE handle, bool forReading);

}  // namespace dropshrink
