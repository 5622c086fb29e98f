#include "app/drop_handling.h"

#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "app/drop_result.h"
#include "app/embedded_pictures.h"
#include "app/result_display.h"
#include "app/skin_objects.h"
#include "batch/text_rules.h"
#include "app/window_layer.h"
#include "convert/io/paths.h"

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
  // `items` holds the drop's sources that live in temporary files until
  // the batch has read them.
  bool Start(const std::vector<PlannedConversion>& plan, BatchOptions options,
             std::shared_ptr<HeldItems> items) {
    if (!EnsureNotifyWindow()) {
      return false;
    }
    cancel_.store(false);
    options.cancel = &cancel_;
    // What the batch does is counted for the strip, and passed on to the
    // observer a test may have set. Progress reaches the window thread as
    // a message, at most every tenth of a second.
    HWND notify = notify_;
    recorder_ = std::make_unique<DropRecorder>(options.observer, [notify](size_t ended, size_t total) {
      PostMessageA(notify, batchProgress, static_cast<WPARAM>(ended), static_cast<LPARAM>(total));
    });
    options.observer = recorder_.get();
    try {
      thread_ = std::thread([this, plan, options, items]() mutable {
        // A batch that fails as a whole ends as one that converted
        // nothing more: the window thread hears of its end all the same.
        try {
          ConvertPlanned(plan, options);
        } catch (const std::exception&) {
        }
        items.reset();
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
  // What the batch did; once it has been joined.
  DropSummary Summary() const { return recorder_ ? recorder_->Summary() : DropSummary(); }
  void Join() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }

 private:
  static constexpr UINT batchDone = WM_APP + 1;
  static constexpr UINT batchProgress = WM_APP + 2;

  static LRESULT CALLBACK NotifyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == batchDone) {
      OnBatchDone();
      return 0;
    }
    if (message == batchProgress) {
      // Only the latest counts: a batch of small files ends faster than
      // the strip is drawn.
      MSG later;
      while (PeekMessageA(&later, window, batchProgress, batchProgress, PM_REMOVE)) {
        wParam = later.wParam;
        lParam = later.lParam;
      }
      if (dropRunning && !closeWhenDone) {
        ShowProgress(static_cast<size_t>(wParam), static_cast<size_t>(lParam));
      }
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
  std::unique_ptr<DropRecorder> recorder_;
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

// The text of a wide path in the ANSI code page in force; false when the
// code page lacks one of its characters: such a path is never cut or
// guessed at.
bool AnsiPath(const std::wstring& wide, std::string* ansi) {
  ansi->clear();
  if (wide.empty()) {
    return true;
  }
  const bool utf8 = GetACP() == CP_UTF8;
  BOOL lacking = FALSE;
  const int length = WideCharToMultiByte(CP_ACP, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS,
                                         wide.c_str(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, utf8 ? nullptr : &lacking);
  if (length <= 0 || lacking) {
    return false;
  }
  ansi->resize(static_cast<size_t>(length));
  WideCharToMultiByte(CP_ACP, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, wide.c_str(),
                      static_cast<int>(wide.size()), &(*ansi)[0], length, nullptr,
                      utf8 ? nullptr : &lacking);
  return !lacking;
}

std::string DesktopFolder() {
  PWSTR wide = nullptr;
  std::string path;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &wide)) &&
      !AnsiPath(wide, &path)) {
    path.clear();
  }
  CoTaskMemFree(wide);
  return WithSeparator(path);
}

// The file-system path of a folder the dialog chose, whole, in UTF-16:
// the ANSI call cuts a path at MAX_PATH bytes, without a word.
std::wstring WidePathOf(PCIDLIST_ABSOLUTE folder) {
  std::wstring path(32768, L'\0');
  if (!SHGetPathFromIDListEx(folder, &path[0], static_cast<DWORD>(path.size()), GPFIDL_DEFAULT)) {
    return std::wstring();
  }
  path.resize(std::wcslen(path.c_str()));
  return path;
}

// 无法保存到此文件夹：它的路径含有当前代码页无法表示的字符。请另选一个文件夹。
const wchar_t kUnrepresentableFolder[] =
    L"\u65E0\u6CD5\u4FDD\u5B58\u5230\u6B64\u6587\u4EF6\u5939\uFF1A\u5B83\u7684\u8DEF\u5F84"
    L"\u542B\u6709\u5F53\u524D\u4EE3\u7801\u9875\u65E0\u6CD5\u8868\u793A\u7684\u5B57\u7B26"
    L"\u3002\u8BF7\u53E6\u9009\u4E00\u4E2A\u6587\u4EF6\u5939\u3002\n\n"
    L"This folder cannot be used: its path holds characters that the system's code page "
    L"cannot show. Please choose another folder.\n\n";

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
    ShowResult(dropBatch.Summary(), outputFolder);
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

namespace {

// The whole of a drop: ask for the output folder, then start the batch of
// the sources `list` gives once it is known. `items` holds the sources that
// live in temporary files until the batch is done with them.
void RunDrop(const std::function<std::vector<BatchSource>()>& list,
             std::shared_ptr<HeldItems> items) {
  ForgetResult();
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
    started = dropBatch.Start(PlanTargets(list()), options, std::move(items));
  } catch (const std::exception&) {
  }
  if (!started) {
    ShowOverlay(IdleOverlayPng);
    dropRunning = false;
  }
}

}  // namespace

void OnFilesDropped(const std::string& dropText) {
  RunDrop([&dropText] { return ListDropSources(dropText); }, nullptr);
}

void OnItemsDropped(std::shared_ptr<HeldItems> items) {
  if (!items) {
    return;
  }
  const HeldItems* held = items.get();
  RunDrop([held] { return held->Sources(); }, std::move(items));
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
    // The drop came from another program, which still has the keyboard (or
    // has just closed its window): without this the dialog opens behind it,
    // inactive, and Return or a typed name goes elsewhere.
    SetForegroundWindow(window);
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
  std::string path;
  if (chosen) {
    const std::wstring wide = WidePathOf(chosen);
    if (!AnsiPath(wide, &path)) {
      path.clear();
      MessageBoxW(nullptr, (kUnrepresentableFolder + wide).c_str(), L"DropShrink",
                  MB_OK | MB_ICONWARNING | MB_TOPMOST | MB_SETFOREGROUND);
    }
  }
  CoTaskMemFree(chosen);
  return TrimPickedPath(path, PlatformTextRules());
}

}  // namespace dropshrink
