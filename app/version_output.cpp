#include "app/version_output.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "base/scoped_win.h"
#include "batch/version_words.h"

namespace dropshrink {

namespace {

struct LocalMemoryTraits {
  using Handle = LPWSTR*;
  static Handle Empty() { return nullptr; }
  static void Free(Handle handle) { LocalFree(handle); }
};

// Line ends as the command line's C runtime writes them.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

bool WriteAll(HANDLE out, const std::string& text) {
  DWORD written = 0;
  return WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

}  // namespace

bool AskedForVersion() {
  int count = 0;
  const Scoped<LocalMemoryTraits> args(CommandLineToArgvW(GetCommandLineW(), &count));
  return args && count == 2 && lstrcmpW(args.Get()[1], L"--version") == 0;
}

// A program of the Windows subsystem is given a standard output only when
// it was started with its output redirected, to a file or a pipe. Started
// from a command prompt without one, it writes to that prompt's console,
// which has gone on to its next prompt: the words start on a line of their
// own.
bool WriteVersionOutput() {
  const std::string text = WithCrLf(VersionText());
  const HANDLE given = GetStdHandle(STD_OUTPUT_HANDLE);
  if (given && given != INVALID_HANDLE_VALUE && GetFileType(given) != FILE_TYPE_UNKNOWN)
    return WriteAll(given, text);
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
  const ScopedFileHandle console(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
  return console && WriteAll(console.Get(), "\r\n" + text);
}

}  // namespace dropshrink
