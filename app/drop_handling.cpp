#include "app/drop_handling.h"

#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "app/embedded_pictures.h"
#include "app/skin_objects.h"
#include "app/text_rules.h"
#include "app/window_layer.h"
#include "convert/file_utils.h"

namespace dropshrink {

std::string pickerInitialFolder;
BatchObserver* dropBatchObserver = nullptr;
FolderPicker dropFolderPicker = PickFolder;

namespace {

// 另存至, "save to"; the dialog shows it in the code page in force.
const char saveToTitleUtf8[] = "\xE5\x8F\xA6\xE5\xAD\x98\xE8\x87\xB3";
const char saveToTitleFallback[] = "Save to";

bool dropRunning = false;
// From the start of a drop until its folder is chosen.
bool asking = false;
// The main window was closed while the drop asked for its folder, perhaps
// before the dialog was there to be cancelled: the drop converts nothing.
bool closedWhileAsking = false;
// The folder dialog while it is open.
HWND folderDialog = nullptr;
// The main window was closed while a batch ran: it goes when the batch ends.
bool closeWhenDone = false;

void OnBatchDone();

// The conversions of a drop run on a thread of their own, so the window
// thread keeps answering: the strip repaints, "-" works, and the system never
// takes the program for hung and offers to end it halfway. The thread tells
// the window thread that it is done through a message-only window.
class DropBatch {
 public:
  ~DropBatch() { Join(); }

  // False when the batch cannot be started; nothing runs then.
  bool Start(const std::vector<PlannedConversion>& plan, BatchOptions options) {
    if (!EnsureNotifyWindow()) {
      return false;
    }
    cancel_.store(false);
    options.cancel = &cancel_;
    try {
      thread_ = std::thread([this, plan, options] {
        // A batch that fails as a whole ends as one that converted
        // nothing more: the window thread hears of its end all the same.
        try {
          ConvertPlanned(plan, options);
        } catch (const std::exception&) {
        }
        PostMessageA(notify_, batchDone, 0, 0);
      });
    } catch (const std::exception&) {
      // No thread, or no memory for the copy of the plan it would own.
      return false;
    }
    return true;
  }
  // No further conversion starts; those under way finish.
  void Cancel() { cancel_.store(true); }
  void Join() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }

 private:
  static constexpr UINT batchDone = WM_APP + 1;

  static LRESULT CALLBACK NotifyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == batchDone) {
      OnBatchDone();
      return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
  }

  bool EnsureNotifyWindow() {
    if (notify_) {
      return true;
    }
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = NotifyProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "DropShrinkBatch";
    RegisterClassExA(&windowClass);
    notify_ = CreateWindowExA(0, "DropShrinkBatch", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
    return notify_ != nullptr;
  }

  HWND notify_ = nullptr;
  std::thread thread_;
  std::atomic<bool> cancel_{false};
};

DropBatch dropBatch;

// A folder path ending in one separator. The test walks whole characters: the
// last byte of a double-byte character can be 0x5C without being one.
std::string WithSeparator(std::string folder) {
  if (!folder.empty() && !EndsWithSeparator(folder)) {
    folder += '\\';
  }
  return folder;
}

std::string DesktopFolder() {
  char path[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathA(nullptr, path, CSIDL_DESKTOPDIRECTORY, FALSE)) {
    return std::string();
  }
  return WithSeparator(path);
}

// A picture is loaded once and kept; one that cannot be loaded for want of
// memory leaves the strip as it was.
void ShowOverlay(const EmbeddedBytes& picture) {
  try {
    overlayPicture->SetImage(LoadedPicture(picture));
    mainSkin->Refresh();
  } catch (const std::exception&) {
  }
}

void OnBatchDone() {
  dropBatch.Join();
  dropRunning = false;
  if (closeWhenDone) {
    closeWhenDone = false;
    QueueDestroy(AppWindow::Main);
  } else if (HandleOf(AppWindow::Main)) {
    ShowOverlay(IdleOverlayPng);
  }
}

}  // namespace

bool DropInProgress() { return dropRunning; }

bool OnMainWindowClosing() {
  if (asking) {
    // A dialog that is not there yet is cancelled as soon as it is.
    closedWhileAsking = true;
    if (folderDialog) {
      PostMessageA(folderDialog, WM_COMMAND, IDCANCEL, 0);
    }
    return true;
  }
  if (!dropRunning) {
    return true;
  }
  // A batch is under way: it starts no further conversion, and the program
  // ends once the conversions in progress have finished, so none is cut off
  // halfway. The strip leaves the screen at once.
  dropBatch.Cancel();
  closeWhenDone = true;
  ShowWindow(HandleOf(AppWindow::Main), SW_HIDE);
  return false;
}

void OnFilesDropped(const std::string& dropText) {
  dropRunning = true;
  asking = true;
  closedWhileAsking = false;
  SetAlwaysOnTop(AppWindow::Main, false);
  // Nothing a drop throws reaches the window procedure: a question that
  // fails is a question cancelled.
  std::string chosen;
  try {
    chosen = dropFolderPicker(DesktopFolder(), AnsiText(saveToTitleUtf8, saveToTitleFallback),
                              false, true, true);
  } catch (const std::exception&) {
    chosen.clear();
  }
  asking = false;
  SetAlwaysOnTop(AppWindow::Main, true);
  // Without a folder there is nowhere the user asked for: converting into
  // the root of the current drive would scatter files where nobody looks.
  // A window closed meanwhile ended the program's business as well.
  if (chosen.empty() || closedWhileAsking || !HandleOf(AppWindow::Main)) {
    dropRunning = false;
    return;
  }
  // Every source and target is fixed here, before the first conversion. A
  // drop that cannot be planned or started converts nothing, and the strip
  // shows the idle picture again.
  bool started = false;
  try {
    outputFolder = WithSeparator(chosen);
    ShowOverlay(BusyOverlayPng);
    BatchOptions options;
    options.observer = dropBatchObserver;
    started = dropBatch.Start(PlanTargets(ListDropSources(dropText)), options);
  } catch (const std::exception&) {
  }
  if (!started) {
    ShowOverlay(IdleOverlayPng);
    dropRunning = false;
  }
}

int CALLBACK PickFolderCallback(HWND window, UINT message, LPARAM, LPARAM) {
  if (message == BFFM_INITIALIZED) {
    folderDialog = window;
    if (closedWhileAsking) {
      PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
      return 1;
    }
    SendMessageA(window, BFFM_SETSELECTIONA, 1,
                 reinterpret_cast<LPARAM>(pickerInitialFolder.c_str()));
  }
  return 1;
}

std::string PickFolder(const std::string& initialFolder, const std::string& title,
                       bool includeFiles, bool editBox, bool newStyle) {
  BROWSEINFOA info = {};
  info.hwndOwner = nullptr;
  info.pidlRoot = nullptr;
  info.pszDisplayName = nullptr;
  info.lpszTitle = title.c_str();
  info.ulFlags = (editBox ? BIF_EDITBOX : 0) | (newStyle ? BIF_NEWDIALOGSTYLE : 0) |
                 (includeFiles ? BIF_BROWSEINCLUDEFILES : 0);
  info.lpfn = PickFolderCallback;
  info.lParam = 0;
  info.iImage = 0;
  pickerInitialFolder = initialFolder;

  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderA(&info);
  folderDialog = nullptr;
  char path[513];
  std::fill(path, path + 512, ' ');
  path[512] = '\0';
  if (!chosen || !SHGetPathFromIDListA(chosen, path)) {
    path[0] = '\0';
  }
  CoTaskMemFree(chosen);
  return TrimPickedPath(path, PlatformTextRules());
}

}  // namespace dropshrink
