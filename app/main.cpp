// DropShrink.exe: one strip of a window that turns dropped pictures into
// JPEG files of quality 75.
#include <windows.h>

#include <cstdlib>

#include "app/main_window.h"
#include "app/skin_objects.h"
#include "app/version_output.h"
#include "app/window_layer.h"
#include "skin/image_loading.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  using namespace dropshrink;
  if (AskedForVersion()) return WriteVersionOutput() ? 0 : 1;
  if (!StartWindowLayer()) {
    return 1;
  }
  CreateSkinObjects();
  std::atexit(ExitCleanup);
  // GDI+ must be running before the first window composes its picture.
  skin::InitSkinToolkit();
  // Without its window the program has nothing to show and no way to be
  // ended: it must not wait on.
  if (!LoadWindow(AppWindow::Main, false)) {
    return 1;
  }
  return RunMessageLoop();
}
