// answer_probe.exe SECONDS: asks the desktop program's main window for an
// answer every 100 ms, as the system does before it calls a window hung
// (SendMessageTimeout, one second), until SECONDS have passed or the window
// has gone. Prints how many asks went unanswered and the slowest answer;
// exits 1 when any went unanswered, 2 when there was no window to ask.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

HWND FindMainWindow() {
  for (HWND window = FindWindowExA(nullptr, nullptr, "DropShrinkWindow", nullptr); window;
       window = FindWindowExA(nullptr, window, "DropShrinkWindow", nullptr)) {
    RECT rect;
    if (GetWindowRect(window, &rect) && rect.right - rect.left == 400) {
      return window;
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const DWORD seconds = argc > 1 ? static_cast<DWORD>(std::atoi(argv[1])) : 10;
  HWND window = FindMainWindow();
  if (!window) {
    std::printf("no main window to ask\n");
    return 2;
  }
  const DWORD start = GetTickCount();
  int asked = 0;
  int unanswered = 0;
  DWORD slowest = 0;
  while (GetTickCount() - start < seconds * 1000 && IsWindow(window) && IsWindowVisible(window)) {
    const DWORD before = GetTickCount();
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result)) {
      // A window destroyed meanwhile gives no answer either; that is no hang.
      if (IsWindow(window)) {
        ++unanswered;
      }
    }
    ++asked;
    slowest = std::max<DWORD>(slowest, GetTickCount() - before);
    Sleep(100);
  }
  std::printf("asked %d unanswered %d slowest %lu ms\n", asked, unanswered, slowest);
  return unanswered == 0 ? 0 : 1;
}
