#include "app/help_window.h"

#include "app/embedded_pictures.h"
#include "app/skin_objects.h"

namespace dropshrink {

namespace {

const ZoneDefinition helpZones[] = {
    {190, 50, 50, 40, OnOkZoneReleased},  // 提示确定
};

}  // namespace

const WindowDefinition helpWindowDefinition = {
    461,
    100,
    false,
    true,
    OnHelpWindowCreated,
    helpZones,
    sizeof helpZones / sizeof helpZones[0],
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

void OnHelpWindowCreated() {
  helpSkin->Attach(HandleOf(AppWindow::Help));
  helpSkin->SetBackImage(LoadedPicture(HelpBackgroundPng));
  // The help window is not always on top; it comes in front of the main
  // window only when that one lets go of its place.
  SetAlwaysOnTop(AppWindow::Main, false);
}

void OnOkZoneReleased() {
  SetAlwaysOnTop(AppWindow::Main, true);
  QueueDestroy(AppWindow::Help);
}

}  // namespace dropshrink
