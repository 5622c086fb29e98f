#include "app/main_window.h"

#include "app/drop_handling.h"
#include "app/embedded_pictures.h"
#include "app/result_display.h"
#include "app/skin_objects.h"

namespace dropshrink {

namespace {

// The zones lie over what the background picture draws: "Help", "-", "X";
// below them, over what a batch's result shows, its first lines and its
// line of failures, which take clicks only while a result is shown.
const ZoneDefinition mainZones[] = {
    {0, 0, 80, 20, OnHelpZoneReleased},         // 帮助
    {348, 0, 18, 20, OnMinimizeZoneReleased},   // 最小化
    {370, 0, 18, 20, OnCloseZoneReleased},      // 关闭
    {0, 22, 400, 46, OnResultZoneReleased},     // 结果
    {0, 68, 400, 32, OnFailuresZoneReleased},   // 失败
};

}  // namespace

const WindowDefinition mainWindowDefinition = {
    400,
    100,
    true,
    false,
    OnMainWindowCreated,
    mainZones,
    sizeof mainZones / sizeof mainZones[0],
    OnFilesDropped,
    OnItemsDropped,
    OnMainWindowClosing,
    DropInProgress,
};

void OnMainWindowCreated() {
  mainSkin->Attach(HandleOf(AppWindow::Main));
  mainSkin->SetBackImage(LoadedPicture(MainBackgroundPng));
  overlayPicture->Create(mainSkin->GetHandle(), 0, 0, 400, 100);
  overlayPicture->SetImage(LoadedPicture(IdleOverlayPng));
  mainSkin->Refresh();
  RegisterDropObject(mainSkin->GetHandle());
}

void OnHelpZoneReleased() {
  // A help window over the folder dialog of a drop would leave the user two
  // modal windows to answer, one of them on top of the other's question.
  if (DropInProgress()) {
    return;
  }
  LoadWindow(AppWindow::Help, true);
  // Esc closes the help window without its OK handler; the main window
  // gets its place above other windows back however the help went.
  SetAlwaysOnTop(AppWindow::Main, true);
}

void OnMinimizeZoneReleased() { Minimise(AppWindow::Main); }

void OnCloseZoneReleased() { QueueDestroy(AppWindow::Main); }

}  // namespace dropshrink
