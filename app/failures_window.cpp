#include "app/failures_window.h"

#include "app/result_pictures.h"
#include "app/skin_objects.h"

namespace dropshrink {

namespace {

const ZoneDefinition failuresZones[] = {
    {kFailuresOkZone.left, kFailuresOkZone.top, kFailuresOkZone.width, kFailuresOkZone.height,
     OnFailuresOkZoneReleased},  // 确定
};

// The picture of the window while it is open: the skin refers to it.
skin::ScopedGpImage failuresPicture;

}  // namespace

const WindowDefinition failuresWindowDefinition = {
    kFailuresWidth,
    kFailuresHeight,
    false,
    true,
    OnFailuresWindowCreated,
    failuresZones,
    sizeof failuresZones / sizeof failuresZones[0],
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

void ShowFailures(const DropSummary& summary) {
  if (HandleOf(AppWindow::Failures)) {
    return;
  }
  failuresPicture = FailuresPicture(summary, kFailuresWidth, kFailuresHeight);
  LoadWindow(AppWindow::Failures, true);
  // Esc closes the window without its OK handler; the main window gets its
  // place above other windows back however the list went.
  SetAlwaysOnTop(AppWindow::Main, true);
  failuresPicture.Reset();
}

void OnFailuresWindowCreated() {
  failuresSkin->Attach(HandleOf(AppWindow::Failures));
  failuresSkin->SetBackImage(failuresPicture.Get());
  // Not always on top: it comes in front of the main window only when that
  // one lets go of its place.
  SetAlwaysOnTop(AppWindow::Main, false);
}

void OnFailuresOkZoneReleased() {
  SetAlwaysOnTop(AppWindow::Main, true);
  QueueDestroy(AppWindow::Failures);
}

}  // namespace dropshrink
