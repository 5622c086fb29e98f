#include "cli/console_text.h"

#include <algorithm>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace dropshrink {

namespace {

bool WriteBytes(FILE* stream, const std::string& text) {
  return text.empty() || std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

}  // namespace

#ifdef _WIN32

bool WriteText(FILE* stream, const std::string& text) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
    return WriteBytes(stream, text);
  if (text.empty()) return true;
  const int units =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (units <= 0) return WriteBytes(stream, text);
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], units);
  // What the C runtime still holds for the console goes first.
  std::fflush(stream);
  for (size_t at = 0; at < wide.size();) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - at, 8192));
    if (!WriteConsoleW(handle, wide.data() + at, chunk, &written, nullptr) || written == 0)
      return false;
    at += written;
  }
  return true;
}

#else

bool WriteText(FILE* stream, const std::string& text) { return WriteBytes(stream, text); }

#endif

}  // namespace dropshrink
