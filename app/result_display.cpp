#include "app/result_display.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cwchar>
#include <exception>

#include "app/embedded_pictures.h"
#include "app/failures_window.h"
#include "app/result_pictures.h"
#include "app/skin_objects.h"
#include "app/window_layer.h"

namespace dropshrink {

uint32_t resultShownMs = 8000;
FolderOpener resultFolderOpener = OpenInShell;

namespace {

// The strip's caret timer is 64; the result's own is the next.
constexpr UINT_PTR kResultTimer = 65;

DropSummary lastSummary;
std::string lastFolder;
bool shown = false;
// The picture the overlay shows when the program drew it: the overlay
// refers to it until another takes its place.
skin::ScopedGpImage drawn;

std::wstring Wide(const std::string& text) {
  const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(length > 0 ? static_cast<size_t>(length) : 1, L'\0');
  if (length > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], length);
  wide.resize(std::wcslen(wide.c_str()));
  return wide;
}

// Puts `image` on the strip, a built-in picture when `owned` is empty; the
// picture drawn before goes once the strip no longer refers to it.
void ShowOnStrip(Gdiplus::GpImage* image, skin::ScopedGpImage owned) {
  if (!HandleOf(AppWindow::Main) || !image) return;
  try {
    overlayPicture->SetImage(image);
    mainSkin->Refresh();
  } catch (const std::exception&) {
  }
  drawn = std::move(owned);
}

void ShowIdle() { ShowOnStrip(LoadedPicture(IdleOverlayPng), skin::ScopedGpImage()); }

void CALLBACK ResultTimerProc(HWND window, UINT, UINT_PTR, DWORD) {
  KillTimer(window, kResultTimer);
  if (!shown) return;
  shown = false;
  ShowIdle();
}

void OpenResult() {
  if (!lastSummary.firstOutput.empty()) {
    resultFolderOpener(lastSummary.firstOutput);
  } else if (!lastFolder.empty()) {
    resultFolderOpener(lastFolder);
  }
}

}  // namespace

void OpenInShell(const std::string& path) {
  const std::wstring wide = Wide(path);
  // The folder with the file selected, as the shell shows it.
  if (PIDLIST_ABSOLUTE item = ILCreateFromPathW(wide.c_str())) {
    const HRESULT opened = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    ILFree(item);
    if (SUCCEEDED(opened)) return;
  }
  const std::wstring arguments = L"/select,\"" + wide + L"\"";
  ShellExecuteW(nullptr, L"open", L"explorer.exe", arguments.c_str(), nullptr, SW_SHOWNORMAL);
}

void ShowProgress(size_t ended, size_t total) {
  if (!HandleOf(AppWindow::Main) || !IsWindowVisible(HandleOf(AppWindow::Main))) return;
  skin::ScopedGpImage picture = ProgressPicture(LoadedPicture(BusyOverlayPng), ended, total);
  Gdiplus::GpImage* image = picture.Get();
  ShowOnStrip(image, std::move(picture));
}

void ShowResult(const DropSummary& summary, const std::string& outputFolder) {
  lastSummary = summary;
  lastFolder = outputFolder;
  HWND main = HandleOf(AppWindow::Main);
  if (!main) return;
  skin::ScopedGpImage picture = ResultPicture(summary);
  if (!picture) {
    ShowIdle();
    return;
  }
  Gdiplus::GpImage* image = picture.Get();
  ShowOnStrip(image, std::move(picture));
  shown = true;
  SetTimer(main, kResultTimer, resultShownMs, ResultTimerProc);
}

void ForgetResult() {
  if (HWND main = HandleOf(AppWindow::Main)) KillTimer(main, kResultTimer);
  if (!shown) return;
  shown = false;
  ShowIdle();
}

bool ResultShown() { return shown; }

const DropSummary& LastResult() { return lastSummary; }

void OnResultZoneReleased() {
  if (shown) OpenResult();
}

void OnFailuresZoneReleased() {
  if (!shown) return;
  if (lastSummary.failures.empty()) {
    OpenResult();
  } else {
    ShowFailures(lastSummary);
  }
}

}  // namespace dropshrink
