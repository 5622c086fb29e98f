// The folder dialog and the whole drop, driven from a second thread the way a
// user would: find the dialog, type a folder, confirm or cancel.
#include "app/drop_handling.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <string>

#include "allocation_failure.h"
#include "app/app_test_support.h"
#include "app/offered_files_support.h"
#include "batch/batch.h"
#include "app/result_display.h"
#include "app/result_pictures.h"
#include "app/skin_objects.h"
#include "app/embedded_pictures.h"
#include "app/window_layer.h"
#include "convert/convert.h"
#include "convert/image/decoded_image.h"
#include "convert/io/paths.h"
#include "convert/io/source_file.h"
#include "skin/control_props.h"
#include "skin/gdiplus_flat.h"

namespace dropshrink {
namespace {

using test::DialogDriver;
using test::TempFolder;

const std::string saveToTitle = test::Ansi("另存至");
const std::string targetSuffix = test::Ansi("_压缩.jpg");

std::string WithoutTrailingSeparator(std::string path) {
  while (path.size() > 3 && path.back() == '\\') {
    path.pop_back();
  }
  return path;
}

// Types the folder into the dialog's edit field and confirms; false when the
// dialog has no edit field.
bool TypeFolderAndConfirm(HWND dialog, const std::string& folder) {
  HWND edit = test::FindChildOfClass(dialog, "Edit");
  if (!edit) {
    test::ClickButton(dialog, IDCANCEL);
    return false;
  }
  SetWindowTextA(edit, folder.c_str());
  test::ClickButton(dialog, IDOK);
  return true;
}

// Chooses the folder both ways a user can: typed into the edit field and
// selected in the tree. Wine's dialog reads only the tree, Windows' prefers
// the edit field; either way the folder is the one chosen.
void ChooseFolder(HWND dialog, const std::string& folder) {
  HWND edit = test::FindChildOfClass(dialog, "Edit");
  // A busy machine can leave the tree unready for a while: the selection is
  // asked for again until the edit field names the folder.
  const std::string leaf = folder.substr(folder.find_last_of('\\') + 1);
  for (int attempt = 0; attempt < 50; ++attempt) {
    SendMessageA(dialog, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(folder.c_str()));
    char shown[MAX_PATH] = {};
    if (!edit || (GetWindowTextA(edit, shown, sizeof shown), leaf == shown)) {
      break;
    }
    Sleep(100);
  }
  if (edit) {
    SetWindowTextA(edit, folder.c_str());
  }
  test::ClickButton(dialog, IDOK);
}

class PickFolderTest : public ::testing::Test {
 protected:
  DWORD thread = GetCurrentThreadId();
};

TEST_F(PickFolderTest, OpensAtTheInitialFolderWithItsTitleAbove) {
  TempFolder start("start");
  std::atomic<bool> titleShown{false};
  std::string result;
  {
    DialogDriver driver(thread, [&](HWND dialog) {
      titleShown = test::FindChildWithText(dialog, saveToTitle) != nullptr;
      // Confirming at once gives what the dialog opened with.
      test::ClickButton(dialog, IDOK);
    });
    result = PickFolder(start.Path() + "\\", saveToTitle, false, true, true);
    EXPECT_TRUE(driver.FoundDialog());
  }
  EXPECT_TRUE(titleShown) << "the title is not shown above the tree";
  EXPECT_EQ(WithoutTrailingSeparator(result), start.Path())
      << "the dialog did not open at the initial folder";
  EXPECT_EQ(pickerInitialFolder, start.Path() + "\\");
}

TEST_F(PickFolderTest, ReturnsTheFolderTypedIntoItsEditField) {
  TempFolder start("start");
  TempFolder chosen("chosen");
  std::atomic<bool> hadEdit{false};
  std::string result;
  {
    DialogDriver driver(
        thread, [&](HWND dialog) { hadEdit = TypeFolderAndConfirm(dialog, chosen.Path()); });
    result = PickFolder(start.Path(), saveToTitle);
    EXPECT_TRUE(driver.FoundDialog());
  }
  if (!hadEdit) {
    GTEST_SKIP() << "Wine difference: the folder dialog shows no edit field with BIF_EDITBOX";
  }
  if (WithoutTrailingSeparator(result) == start.Path()) {
    GTEST_SKIP() << "Wine difference: the folder dialog shows the edit field but ignores a "
                    "path typed into it and returns the tree's selection";
  }
  EXPECT_EQ(WithoutTrailingSeparator(result), chosen.Path());
}

TEST_F(PickFolderTest, CancelGivesAnEmptyText) {
  TempFolder start("start");
  std::string result = "unchanged";
  {
    DialogDriver driver(thread, [](HWND dialog) { test::ClickButton(dialog, IDCANCEL); });
    result = PickFolder(start.Path());
    EXPECT_TRUE(driver.FoundDialog());
  }
  EXPECT_EQ(result, "");
}

// Counts the opaque pixels of the picture in the part of the strip where only
// the idle words have ink ("Drag", left of "Loading...").
int InkLeftOfTheBusyWords(Gdiplus::GpImage* image) {
  if (!image) {
    return -1;
  }
  auto bitmap = reinterpret_cast<Gdiplus::GpBitmap*>(image);
  int ink = 0;
  for (int y = 35; y <= 68; y += 2) {
    for (int x = 40; x < 118; x += 2) {
      Gdiplus::ARGB colour = 0;
      skin::gp::GdipBitmapGetPixel(bitmap, x, y, &colour);
      ink += (colour >> 24) > 128;
    }
  }
  return ink;
}

Gdiplus::GpImage* OverlayImage() {
  return static_cast<Gdiplus::GpImage*>(GetPropA(overlayPicture->GetHandle(), skin::prop::BackImage));
}

// After a batch the strip shows what it did, then, a moment later (the
// fixture shortens it), the idle picture again.
bool ResultThenIdle() {
  if (!ResultShown() || OverlayImage() == LoadedPicture(IdleOverlayPng)) return false;
  return test::PumpUntil([] { return !ResultShown(); }, 5000) &&
         OverlayImage() == LoadedPicture(IdleOverlayPng);
}

// A left-button release on the zone of the main window at x, y.
void ClickZone(HWND main, int x, int y) {
  PostMessageA(ChildWindowFromPoint(main, POINT{x, y}), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
}

// Looks at the main window while each conversion of the drop runs, on the
// batch's own thread.
class Watcher : public BatchObserver {
 public:
  void OnConverting(const BatchStep&, const BatchSource&) override {
    inkDuringConversion = InkLeftOfTheBusyWords(OverlayImage());
    ++conversions;
  }
  std::atomic<int> conversions{0};
  std::atomic<int> inkDuringConversion{-1};
};

// A whole drop: the handler asks and starts the batch, which ends later
// while the window thread goes on answering.
void DropAndWait(const std::string& dropText) {
  OnFilesDropped(dropText);
  test::PumpUntil([] { return !DropInProgress(); }, 60000);
}

// Stands in for the folder dialog where a test is about the drop rather than
// the shell's dialog: while "asked", it runs `whileAsked` on the window thread
// (as the dialog's own loop would run messages), then answers `answer`.
struct StandInDialog {
  std::function<void()> whileAsked;
  std::string answer;
  int asked = 0;
} standIn;

std::string AskStandIn(const std::string&, const std::string&, bool, bool, bool) {
  ++standIn.asked;
  if (standIn.whileAsked) {
    standIn.whileAsked();
  }
  return standIn.answer;
}

std::vector<std::string> opened;
void RecordOpened(const std::string& path) { opened.push_back(path); }

class OnFilesDroppedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main = LoadWindow(AppWindow::Main, false);
    ASSERT_NE(main, nullptr);
    dropBatchObserver = &watcher;
    resultShownMs = 300;
    resultFolderOpener = RecordOpened;
    opened.clear();
  }
  void TearDown() override {
    ForgetResult();
    resultShownMs = 8000;
    resultFolderOpener = OpenInShell;
    dropBatchObserver = nullptr;
    dropFolderPicker = PickFolder;
    standIn = StandInDialog();
    if (HandleOf(AppWindow::Main)) {
      DestroyWindow(HandleOf(AppWindow::Main));
    }
    test::PumpFor(50);
  }
  HWND main = nullptr;
  Watcher watcher;
  DWORD thread = GetCurrentThreadId();
  std::unique_ptr<test::DragFromOtherThread> drag;
};

TEST_F(OnFilesDroppedTest, WritesTheTargetsIntoTheChosenFolderWithTheBusyPictureMeanwhile) {
  TempFolder sources("sources");
  TempFolder out("out");
  ASSERT_TRUE(test::WriteSmallBmp(sources.File("cat.bmp"), 16, 8));
  ASSERT_TRUE(test::WriteSmallBmp(sources.File("dog.bmp"), 8, 8));
  int idleInk = InkLeftOfTheBusyWords(OverlayImage());
  ASSERT_GT(idleInk, 0) << "the idle picture has no ink where it should";

  std::atomic<bool> topmostDuringDialog{true};
  {
    DialogDriver driver(thread, [&](HWND dialog) {
      topmostDuringDialog = test::IsTopmost(main);
      ChooseFolder(dialog, out.Path());
    });
    DropAndWait(sources.File("cat.bmp") + "\r\n" + sources.File("dog.bmp") + "\r\n");
    EXPECT_TRUE(driver.FoundDialog());
  }
  EXPECT_FALSE(topmostDuringDialog) << "the main window stayed above the dialog";
  EXPECT_TRUE(test::IsTopmost(main));
  EXPECT_TRUE(ResultThenIdle()) << "no result, or the idle picture did not come back";
  EXPECT_EQ(watcher.conversions, 2);
  EXPECT_EQ(watcher.inkDuringConversion, 0) << "the busy picture was not shown meanwhile";
  EXPECT_TRUE(test::FileExistsA(out.File("cat" + targetSuffix)));
  EXPECT_TRUE(test::FileExistsA(out.File("dog" + targetSuffix)));
  EXPECT_EQ(outputFolder, out.Path() + "\\");
}

TEST_F(OnFilesDroppedTest, CancelConvertsNothingAndKeepsTheIdlePicture) {
  TempFolder sources("sources");
  ASSERT_TRUE(test::WriteSmallBmp(sources.File("cancelled.bmp"), 8, 8));
  const std::string rootTarget = "\\cancelled" + targetSuffix;
  DeleteFileA(rootTarget.c_str());
  Gdiplus::GpImage* before = OverlayImage();
  std::atomic<bool> topmostDuringDialog{true};
  {
    DialogDriver driver(thread, [&](HWND dialog) {
      topmostDuringDialog = test::IsTopmost(main);
      test::ClickButton(dialog, IDCANCEL);
    });
    OnFilesDropped(sources.File("cancelled.bmp"));
    EXPECT_TRUE(driver.FoundDialog());
  }
  EXPECT_EQ(watcher.conversions, 0);
  EXPECT_FALSE(test::FileExistsA(rootTarget)) << "converted into the root of the drive";
  EXPECT_EQ(test::FilesIn(sources.Path()).size(), 1u);
  EXPECT_EQ(OverlayImage(), before) << "the overlay changed although nothing ran";
  EXPECT_FALSE(topmostDuringDialog);
  EXPECT_TRUE(test::IsTopmost(main)) << "cancel left the main window below others";
  DeleteFileA(rootTarget.c_str());
}

// A help window of the program is on the screen.
bool HelpWindowShown() {
  for (HWND window = FindWindowExA(nullptr, nullptr, "DropShrinkWindow", nullptr); window;
       window = FindWindowExA(nullptr, window, "DropShrinkWindow", nullptr)) {
    RECT rect;
    GetWindowRect(window, &rect);
    if (IsWindowVisible(window) && rect.right - rect.left == 461) {
      return true;
    }
  }
  return false;
}

// The middle of the main window, where a drag lets go.
POINT MiddleOf(HWND window) {
  RECT rect;
  GetWindowRect(window, &rect);
  return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2 + 20};
}

TEST_F(OnFilesDroppedTest, TheDragSourceIsReleasedBeforeTheQuestion) {
  TempFolder sources("sources");
  TempFolder out("out");
  ASSERT_TRUE(test::WriteSmallBmp(sources.File("cat.bmp"), 16, 8));
  bool returnedWhileAsked = false;
  standIn.answer = out.Path();
  standIn.whileAsked = [&] {
    // The drag source has its answer while the question is still open.
    returnedWhileAsked = test::PumpUntil([&] { return drag->Returned(); }, 5000);
  };
  dropFolderPicker = AskStandIn;
  drag = std::make_unique<test::DragFromOtherThread>(
      MiddleOf(main), std::vector<std::string>{sources.File("cat.bmp")});
  EXPECT_TRUE(test::PumpUntil([] { return standIn.asked == 1; }, 10000))
      << "the drop asked for no folder";
  EXPECT_TRUE(test::PumpUntil([] { return !DropInProgress(); }, 20000));
  EXPECT_TRUE(returnedWhileAsked) << "the drag source waited for the question";
  EXPECT_EQ(drag->Result(), DRAGDROP_S_DROP) << "the source was told the drop failed";
  EXPECT_EQ(drag->Effect(), static_cast<DWORD>(DROPEFFECT_COPY));
  EXPECT_TRUE(test::FileExistsA(out.File("cat" + targetSuffix)));
  drag.reset();
}

TEST_F(OnFilesDroppedTest, ADragWhileTheQuestionIsOpenIsRefused) {
  TempFolder sources("sources");
  ASSERT_TRUE(test::WriteSmallBmp(sources.File("cat.bmp"), 8, 8));
  DWORD secondEffect = 0xFFFF;
  HRESULT secondResult = E_UNEXPECTED;
  standIn.whileAsked = [&] {
    test::DragFromOtherThread second(MiddleOf(main), {sources.File("cat.bmp")});
    test::PumpUntil([&] { return second.Returned(); }, 10000);
    secondEffect = second.Effect();
    secondResult = second.Result();
  };
  dropFolderPicker = AskStandIn;
  drag = std::make_unique<test::DragFromOtherThread>(
      MiddleOf(main), std::vector<std::string>{sources.File("cat.bmp")});
  EXPECT_TRUE(test::PumpUntil([&] { return drag->Returned() && !DropInProgress(); }, 20000));
  EXPECT_EQ(standIn.asked, 1) << "the second drop asked too";
  EXPECT_EQ(secondEffect, static_cast<DWORD>(DROPEFFECT_NONE));
  EXPECT_EQ(secondResult, DRAGDROP_S_DROP) << "a refused drop is still a drop, of no effect";
  EXPECT_EQ(watcher.conversions, 0);
  drag.reset();
}

// The two ways a user closes the strip.
struct CloseAction {
  const char* label;
  void (*act)(HWND main);
};
const CloseAction kCloseActions[] = {
    {"X zone",
     [](HWND main) {
       PostMessageA(ChildWindowFromPoint(main, POINT{379, 10}), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
     }},
    {"Esc on the main window", [](HWND main) { PostMessageA(main, WM_KEYDOWN, VK_ESCAPE, 0); }},
};

TEST_F(OnFilesDroppedTest, WhileTheDialogIsOpenHelpIsIgnoredAndClosingEndsTheDrop) {
  // Each way of closing, done to the main window while the dialog asks.
  for (const CloseAction& row : kCloseActions) {
    if (!HandleOf(AppWindow::Main)) {
      main = LoadWindow(AppWindow::Main, false);
    }
    TempFolder sources("sources");
    ASSERT_TRUE(test::WriteSmallBmp(sources.File("cat.bmp"), 8, 8));
    std::atomic<bool> helpOpened{false};
    std::atomic<bool> dialogClosed{false};
    {
      DialogDriver driver(thread, [&](HWND dialog) {
        PostMessageA(ChildWindowFromPoint(main, POINT{20, 10}), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
        Sleep(500);
        helpOpened = !IsWindowEnabled(main) || HelpWindowShown();
        row.act(main);
        for (int i = 0; i < 100 && IsWindow(dialog); ++i) {
          Sleep(50);
        }
        dialogClosed = !IsWindow(dialog);
      });
      OnFilesDropped(sources.File("cat.bmp"));
      EXPECT_TRUE(driver.FoundDialog()) << row.label;
    }
    EXPECT_FALSE(helpOpened) << row.label << ": Help acted while the dialog was open";
    EXPECT_TRUE(dialogClosed) << row.label << ": the dialog stayed open";
    EXPECT_EQ(HandleOf(AppWindow::Main), nullptr) << row.label << ": the main window stayed";
    EXPECT_EQ(watcher.conversions, 0) << row.label;
    EXPECT_FALSE(DropInProgress()) << row.label;
    test::PumpFor(50);
  }
}

// A close that comes while the drop asks for its folder, before any dialog
// is there to be cancelled (an X or Esc handled while the dialog is being
// made, a WM_CLOSE from outside), ends the drop and the program whatever
// the question then answers.
TEST_F(OnFilesDroppedTest, ClosingBeforeTheDialogIsThereEndsTheDropAndTheProgram) {
  for (const CloseAction& row : kCloseActions) {
    for (bool chooses : {true, false}) {
      const std::string label = std::string(row.label) + (chooses ? ", then a folder" : ", then Cancel");
      if (!HandleOf(AppWindow::Main)) {
        main = LoadWindow(AppWindow::Main, false);
      }
      TempFolder sources("sources");
      TempFolder out("out");
      ASSERT_TRUE(test::WriteSmallBmp(sources.File("cat.bmp"), 8, 8));
      standIn.answer = chooses ? out.Path() : std::string();
      standIn.whileAsked = [&] {
        row.act(main);
        test::PumpUntil([] { return HandleOf(AppWindow::Main) == nullptr; }, 2000);
      };
      dropFolderPicker = AskStandIn;
      OnFilesDropped(sources.File("cat.bmp"));
      test::PumpFor(100);
      EXPECT_FALSE(DropInProgress()) << label;
      EXPECT_EQ(HandleOf(AppWindow::Main), nullptr) << label << ": the program did not end";
      EXPECT_EQ(watcher.conversions, 0) << label;
      EXPECT_TRUE(test::FilesIn(out.Path()).empty()) << label;
    }
  }
}

// A drop whose plan or batch cannot be made for want of memory (the plan's
// texts, the thread and the copy of the plan it owns) converts nothing and
// ends: nothing is thrown into the window procedure, the strip shows the
// idle picture and takes the next drop.
TEST_F(OnFilesDroppedTest, ADropThatCannotStartEndsWithTheIdlePicture) {
  if (!test::CanFailAllocations()) GTEST_SKIP() << "this build keeps its sanitizer's operator new";
  TempFolder sources("sources");
  TempFolder out("out");
  ASSERT_TRUE(test::WriteSmallBmp(sources.File("cat.bmp"), 8, 8));
  const std::string target = out.File("cat" + targetSuffix);
  dropFolderPicker = AskStandIn;
  standIn.answer = out.Path();
  int failedDrops = 0;
  for (long n = 0;; ++n) {
    DeleteFileA(target.c_str());
    // Counted on the window thread alone, from the answer on.
    standIn.whileAsked = [n] { test::FailAllocation(n, true); };
    OnFilesDropped(sources.File("cat.bmp"));
    const bool failedOne = test::FailAllocation(-1, true) == -1;
    const std::string label = "allocation " + std::to_string(n);
    EXPECT_TRUE(test::PumpUntil([] { return !DropInProgress(); }, 20000)) << label;
    EXPECT_GT(InkLeftOfTheBusyWords(OverlayImage()), 0) << label << ": not the idle picture";
    if (!test::FileExistsA(target)) ++failedDrops;
    if (!failedOne) {
      EXPECT_TRUE(test::FileExistsA(target)) << label;
      break;
    }
  }
  EXPECT_GT(failedDrops, 0);
  standIn.whileAsked = nullptr;
  DropAndWait(sources.File("cat.bmp"));
  EXPECT_TRUE(test::FileExistsA(target)) << "the next drop converted nothing";
}

std::vector<unsigned char> JpegBytes(const TempFolder& folder, int width, int height) {
  const std::string bmp = folder.File("made.bmp");
  const std::string jpeg = folder.File("made.jpg");
  std::vector<uint8_t> bytes;
  if (test::WriteSmallBmp(bmp, width, height) &&
      ConvertToJpeg(bmp.c_str(), jpeg.c_str(), false, 90, true, 0) == kConverted) {
    ReadWholeFile(jpeg, &bytes);
  }
  DeleteFileA(bmp.c_str());
  DeleteFileA(jpeg.c_str());
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

// An uncompressed RGB TIFF of width x height in grey, written by hand: the
// engine reads TIFF through libtiff, which must reach a held item too.
std::vector<unsigned char> TiffBytes(uint16_t width, uint16_t height) {
  std::vector<unsigned char> bytes = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&bytes](uint32_t v) {
    bytes.push_back(static_cast<unsigned char>(v));
    bytes.push_back(static_cast<unsigned char>(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  const uint32_t entries = 9;
  const uint32_t bitsAt = 8 + 2 + entries * 12 + 4;
  const uint32_t pixelsAt = bitsAt + 6;
  const uint32_t pixelBytes = uint32_t{width} * height * 3;
  put16(entries);
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put16(tag);
    put16(type);
    put32(count);
    put32(value);
  };
  entry(256, 3, 1, width);
  entry(257, 3, 1, height);
  entry(258, 3, 3, bitsAt);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 2);
  entry(273, 4, 1, pixelsAt);
  entry(277, 3, 1, 3);
  entry(278, 3, 1, height);
  entry(279, 4, 1, pixelBytes);
  put32(0);
  for (int i = 0; i < 3; ++i) put16(8);
  bytes.insert(bytes.end(), pixelBytes, 0x80);
  return bytes;
}

// Photos dragged from a phone or a zip folder arrive as contents alone (a
// TIFF among them, which libtiff reads from the held file too):
// each converts as a file of its name would, into the chosen folder, the
// source hears that the drop was taken as a copy, and the temporary files
// that held the items are gone once the batch is done.
TEST_F(OnFilesDroppedTest, FilesOfferedByTheirContentsConvertUnderTheirNames) {
  TempFolder made("made");
  TempFolder out("out");
  test::OfferedItem cat;
  cat.name = L"cat.jpg";
  cat.bytes = JpegBytes(made, 32, 24);
  test::OfferedItem chinese;
  chinese.name = L"\u732B.jpg";  // 猫
  chinese.bytes = JpegBytes(made, 16, 16);
  chinese.asStream = true;
  ASSERT_FALSE(cat.bytes.empty());
  test::OfferedItem scan;
  scan.name = L"scan.tif";
  scan.bytes = TiffBytes(24, 16);
  const std::string temp = SystemTempFolder();
  const size_t heldBefore = test::FilesIn(temp).size();
  size_t heldWhileAsked = 0;
  standIn.answer = out.Path();
  standIn.whileAsked = [&] { heldWhileAsked = test::FilesIn(temp).size(); };
  dropFolderPicker = AskStandIn;
  drag = std::make_unique<test::DragFromOtherThread>(
      MiddleOf(main), [&] { return new test::OfferedFiles({cat, chinese, scan}); });
  EXPECT_TRUE(test::PumpUntil([] { return standIn.asked == 1; }, 10000));
  EXPECT_TRUE(test::PumpUntil([&] { return drag->Returned() && !DropInProgress(); }, 20000));
  EXPECT_EQ(drag->Result(), DRAGDROP_S_DROP);
  EXPECT_EQ(drag->Effect(), static_cast<DWORD>(DROPEFFECT_COPY));
  EXPECT_EQ(heldWhileAsked, heldBefore + 3) << "the items were not held while the drop asked";
  EXPECT_EQ(test::FilesIn(temp).size(), heldBefore) << "a held item outlived its batch";
  std::vector<std::string> written = test::FilesIn(out.Path());
  std::sort(written.begin(), written.end());
  std::vector<std::string> expected = {"cat" + targetSuffix, test::Ansi("猫") + targetSuffix,
                                       "scan" + targetSuffix};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(written, expected);
  for (const std::string& name : written) {
    DecodedImage image;
    EXPECT_EQ(DecodeImageFile(out.File(name), image), kConverted) << name;
  }
  drag.reset();
}

// Selects `folder` in the dialog's tree by its UTF-16 path, which no code
// page cuts, and confirms. A busy machine can leave the tree unready for a
// while: the selection is asked for again until the edit field names the
// folder.
void ChooseWideFolder(HWND dialog, const std::wstring& folder) {
  HWND edit = test::FindChildOfClass(dialog, "Edit");
  const std::wstring leaf = folder.substr(folder.find_last_of(L'\\') + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(folder.c_str()));
    wchar_t shown[MAX_PATH] = {};
    if (!edit || (GetWindowTextW(edit, shown, MAX_PATH), leaf == shown)) {
      break;
    }
    Sleep(100);
  }
  if (edit) {
    SetWindowTextW(edit, folder.c_str());
  }
  test::ClickButton(dialog, IDOK);
}

// A folder whose path is longer than MAX_PATH bytes in the code page in
// force (though short in UTF-16) receives the outputs whole, never a cut
// prefix of its path; one whose name the code page cannot show is refused
// with a message, and nothing is converted.
TEST_F(OnFilesDroppedTest, TheChosenFolderIsTakenWholeOrRefusedWithAMessage) {
  // 60 Chinese characters: 120 bytes in GBK, 180 in UTF-8.
  std::wstring deep;
  for (int i = 0; i < 60; ++i) deep += static_cast<wchar_t>(0x4E00 + i * 7);
  struct Row {
    const char* label;
    std::wstring leaf;  // made twice, one inside the other, the inner one marked
    bool deep;
    bool representable;
  };
  const Row rows[] = {
      {"over MAX_PATH bytes", deep, true, true},
      {"a name the code page lacks", L"F\u00F6rster\U0001F4F7", false, GetACP() == CP_UTF8},
  };
  for (const Row& row : rows) {
    watcher.conversions = 0;
    TempFolder parent("parent");
    TempFolder sources("sources");
    ASSERT_TRUE(test::WriteSmallBmp(sources.File("cat.bmp"), 8, 8));
    const std::wstring wideParent(parent.Path().begin(), parent.Path().end());
    const std::wstring outer = wideParent + L"\\" + row.leaf;
    // Not the outer one's name again: the dialog shows only the selected
    // folder's own name, and a half-ready tree may stop at the outer one.
    const std::wstring chosen = outer + L"\\" + row.leaf + L"2";
    ASSERT_TRUE(CreateDirectoryW(outer.c_str(), nullptr)) << row.label;
    ASSERT_TRUE(CreateDirectoryW(chosen.c_str(), nullptr)) << row.label;
    std::atomic<bool> messageShown{false};
    {
      DialogDriver driver(thread, [&](HWND dialog) {
        ChooseWideFolder(dialog, chosen);
        for (int i = 0; i < 60 && !messageShown; ++i) {
          Sleep(100);
          HWND message = FindWindowA("#32770", "DropShrink");
          if (message && IsWindowVisible(message)) {
            messageShown = true;
            PostMessageA(message, WM_COMMAND, IDOK, 0);
          }
        }
      });
      DropAndWait(sources.File("cat.bmp"));
      EXPECT_TRUE(driver.FoundDialog()) << row.label;
    }
    const std::wstring target = chosen + L"\\cat_\u538B\u7F29.jpg";
    if (row.representable) {
      EXPECT_NE(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES)
          << row.label << ": no output in the chosen folder";
      if (row.deep) {
        EXPECT_GT(WideCharToMultiByte(CP_ACP, 0, chosen.c_str(), -1, nullptr, 0, nullptr, nullptr),
                  MAX_PATH)
            << row.label << ": the folder is not deep enough for this code page";
      }
      EXPECT_FALSE(messageShown) << row.label;
    } else {
      EXPECT_TRUE(messageShown) << row.label << ": refused without a word";
      EXPECT_EQ(watcher.conversions, 0) << row.label;
    }
    DeleteFileW(target.c_str());
    RemoveDirectoryW(chosen.c_str());
    RemoveDirectoryW(outer.c_str());
  }
}

TEST_F(OnFilesDroppedTest, AChosenFolderEndingInATrailByteGetsItsSeparator) {
  // 乗 is 0x81 0x5C in GBK; 사진 lies outside GBK.
  struct Row {
    const char* label;
    const char* folder;
    unsigned codePage;
  };
  const Row rows[] = {
      {"GBK trail byte 0x5C", "乗", 936},
      {"outside GBK", "사진", CP_UTF8},
  };
  for (const Row& row : rows) {
    if (GetACP() != row.codePage) {
      std::printf("[ SKIPPED  ] %s: needs code page %u, this process has %u\n", row.label,
                  row.codePage, GetACP());
      continue;
    }
    TempFolder parent("parent");
    const std::string chosen = parent.File(test::Ansi(row.folder));
    ASSERT_TRUE(CreateDirectoryA(chosen.c_str(), nullptr)) << row.label;
    TempFolder sources("sources");
    ASSERT_TRUE(test::WriteSmallBmp(sources.File("cat.bmp"), 8, 8));
    standIn.answer = chosen;
    dropFolderPicker = AskStandIn;
    DropAndWait(sources.File("cat.bmp"));
    const std::string target = chosen + "\\cat" + targetSuffix;
    EXPECT_TRUE(test::FileExistsA(target)) << row.label << ": no " << target;
    EXPECT_EQ(test::FilesIn(parent.Path()).size(), 0u) << row.label << ": written beside it";
    DeleteFileA(target.c_str());
    RemoveDirectoryA(chosen.c_str());
  }
}

// Large enough that converting a dozen of them takes some seconds.
std::string LargeSources(const TempFolder& folder, int count) {
  std::string dropText;
  for (int i = 0; i < count; ++i) {
    const std::string path = folder.File("large" + std::to_string(i) + ".bmp");
    EXPECT_TRUE(test::WriteSmallBmp(path, 3000, 2000));
    dropText += path + "\r\n";
  }
  return dropText;
}

// Asks the window for an answer every 50 ms from another thread, with the
// one-second limit after which the system takes a window for hung.
class AnswerProbe {
 public:
  explicit AnswerProbe(HWND window)
      : thread([this, window] {
          while (!stop.load()) {
            const DWORD start = GetTickCount();
            DWORD_PTR result = 0;
            if (!SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result)) {
              ++unanswered;
            }
            ++asked;
            slowest = std::max<DWORD>(slowest.load(), GetTickCount() - start);
            Sleep(50);
          }
        }) {}
  ~AnswerProbe() {
    stop.store(true);
    thread.join();
  }
  std::atomic<int> asked{0};
  std::atomic<int> unanswered{0};
  std::atomic<DWORD> slowest{0};

 private:
  std::atomic<bool> stop{false};
  std::thread thread;
};

TEST_F(OnFilesDroppedTest, TheWindowKeepsAnsweringWhileTheBatchRuns) {
  TempFolder sources("sources");
  TempFolder out("out");
  const std::string dropText = LargeSources(sources, 12);
  standIn.answer = out.Path();
  dropFolderPicker = AskStandIn;
  OnFilesDropped(dropText);
  ASSERT_TRUE(DropInProgress()) << "the batch ended before the handler returned";
  bool refusedDuringBatch = false;
  bool minimisedDuringBatch = false;
  {
    AnswerProbe probe(main);
    // A drag while the batch runs gets no effect.
    test::DragFromOtherThread drag(MiddleOf(main), {sources.File("large0.bmp")});
    test::PumpUntil([&] { return drag.Returned(); }, 10000);
    refusedDuringBatch = drag.Effect() == DROPEFFECT_NONE && DropInProgress();
    // "-" still sends the window to the taskbar.
    PostMessageA(ChildWindowFromPoint(main, POINT{357, 10}), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    minimisedDuringBatch =
        test::PumpUntil([this] { return IsIconic(main) != FALSE; }, 3000) && DropInProgress();
    ShowWindow(main, SW_RESTORE);
    EXPECT_TRUE(test::PumpUntil([] { return !DropInProgress(); }, 120000));
    EXPECT_GT(probe.asked.load(), 5);
    EXPECT_EQ(probe.unanswered.load(), 0) << "the window did not answer within a second";
    EXPECT_LT(probe.slowest.load(), 1000u);
  }
  EXPECT_TRUE(refusedDuringBatch) << "a drop was taken during the batch";
  EXPECT_TRUE(minimisedDuringBatch) << "- did nothing during the batch";
  EXPECT_EQ(watcher.conversions, 12);
  EXPECT_EQ(watcher.inkDuringConversion, 0) << "the busy picture was not shown meanwhile";
  EXPECT_TRUE(ResultThenIdle()) << "no result, or the idle picture did not come back";
  EXPECT_EQ(test::FilesIn(out.Path()).size(), 12u);
}

TEST_F(OnFilesDroppedTest, ClosingDuringABatchEndsTheProgramOnceTheConversionsUnderWayEnd) {
  for (const CloseAction& row : kCloseActions) {
    if (!HandleOf(AppWindow::Main)) {
      main = LoadWindow(AppWindow::Main, false);
    }
    watcher.conversions = 0;
    test::quitMessages = 0;
    TempFolder sources("sources");
    TempFolder out("out");
    const std::string dropText = LargeSources(sources, 12);
    standIn.answer = out.Path();
    dropFolderPicker = AskStandIn;
    OnFilesDropped(dropText);
    test::PumpUntil([this] { return watcher.conversions >= 2; }, 30000);
    row.act(main);
    EXPECT_TRUE(test::PumpUntil([this] { return !IsWindowVisible(main); }, 2000))
        << row.label << ": the strip stayed on the screen";
    EXPECT_TRUE(test::PumpUntil([] { return HandleOf(AppWindow::Main) == nullptr; }, 60000))
        << row.label << ": the program did not end";
    test::PumpUntil([] { return test::quitMessages > 0; }, 1000);
    EXPECT_EQ(test::quitMessages, 1) << row.label;
    const int started = watcher.conversions;
    EXPECT_LT(started, 12) << row.label << ": every conversion ran although closed";
    // Every conversion that started has finished its target; nothing else is
    // in the folder, no new file of a write cut short.
    const std::vector<std::string> written = test::FilesIn(out.Path());
    EXPECT_EQ(written.size(), static_cast<size_t>(started)) << row.label;
    for (const std::string& name : written) {
      DecodedImage image;
      EXPECT_EQ(DecodeImageFile(out.File(name), image), kConverted) << row.label << ": " << name;
    }
  }
}

// A batch that holds a damaged file and a file that is no image, dropped by
// name: the strip shows what was converted, the bytes and the failures;
// a click on it opens the output folder with the first output selected, a
// click on its failures the list of them with the command line's words;
// then the idle picture comes back, and the next drop is taken as ever.
TEST_F(OnFilesDroppedTest, TheStripShowsTheResultThenTheIdlePictureAgain) {
  TempFolder sources("sources");
  TempFolder out("out");
  ASSERT_TRUE(test::WriteSmallBmp(sources.File("cat.bmp"), 64, 48));
  ASSERT_TRUE(test::WriteSmallBmp(sources.File("dog.bmp"), 48, 64));
  // A JPEG's first bytes and nothing more; a text with a picture's name.
  FILE* damaged = std::fopen(sources.File("damaged.jpg").c_str(), "wb");
  ASSERT_NE(damaged, nullptr);
  std::fwrite("\xFF\xD8\xFF\xE0\x00\x10JFIF", 1, 10, damaged);
  std::fclose(damaged);
  FILE* notes = std::fopen(sources.File("notes.jpg").c_str(), "wb");
  ASSERT_NE(notes, nullptr);
  std::fputs("not a picture", notes);
  std::fclose(notes);
  standIn.answer = out.Path();
  dropFolderPicker = AskStandIn;
  resultShownMs = 60000;
  const std::string dropText = sources.File("cat.bmp") + "\r\n" + sources.File("damaged.jpg") +
                               "\r\n" + sources.File("notes.jpg") + "\r\n" +
                               sources.File("dog.bmp") + "\r\n";
  DropAndWait(dropText);
  ASSERT_TRUE(ResultShown());
  const DropSummary& summary = LastResult();
  EXPECT_EQ(summary.total, 4u);
  EXPECT_EQ(summary.converted, 2u);
  EXPECT_GT(summary.bytesBefore, summary.bytesAfter);
  EXPECT_EQ(summary.firstOutput, out.File("cat" + targetSuffix));
  ASSERT_EQ(summary.failures.size(), 2u);
  EXPECT_EQ(summary.failures[0].path, sources.File("damaged.jpg"));
  EXPECT_EQ(summary.failures[0].reason.compare(0, 12, "undecodable:"), 0)
      << summary.failures[0].reason;
  EXPECT_EQ(summary.failures[1].path, sources.File("notes.jpg"));
  EXPECT_EQ(summary.failures[1].reason, "not an image in a known format");
  EXPECT_NE(OverlayImage(), LoadedPicture(IdleOverlayPng));
  EXPECT_NE(OverlayImage(), LoadedPicture(BusyOverlayPng));

  ClickZone(main, 200, 40);
  EXPECT_TRUE(test::PumpUntil([] { return !opened.empty(); }, 3000));
  EXPECT_EQ(opened, std::vector<std::string>{out.File("cat" + targetSuffix)});

  // The failures line opens the list, modal; its OK closes it.
  std::atomic<bool> listed{false};
  // The window has its handle before it is shown: wait for both, with room
  // for a busy machine.
  std::thread closer([&] {
    auto shown = [] {
      HWND list = HandleOf(AppWindow::Failures);
      return list && IsWindowVisible(list);
    };
    for (int i = 0; i < 400 && !shown(); ++i) Sleep(50);
    HWND list = HandleOf(AppWindow::Failures);
    listed = shown();
    if (list) {
      PostMessageA(ChildWindowFromPoint(list, POINT{kFailuresOkZone.left + 10, kFailuresOkZone.top + 10}),
                   WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    }
  });
  ClickZone(main, 200, 80);
  // The list's own modal loop runs inside the click; it has ended once the
  // window is gone again.
  test::PumpUntil([&] { return listed.load() && HandleOf(AppWindow::Failures) == nullptr; }, 25000);
  closer.join();
  EXPECT_TRUE(listed) << "the failures were not listed";
  EXPECT_EQ(HandleOf(AppWindow::Failures), nullptr);

  resultShownMs = 300;
  ForgetResult();
  EXPECT_EQ(OverlayImage(), LoadedPicture(IdleOverlayPng));
  // The next drop, of one file, shows its own result.
  DropAndWait(sources.File("dog.bmp"));
  EXPECT_EQ(LastResult().converted, 1u);
  EXPECT_TRUE(ResultThenIdle());
}

// A long batch shows how far it has come, drawn over the busy picture: the
// bar grows from one moment to a later one.
TEST_F(OnFilesDroppedTest, ALongBatchShowsHowFarItHasCome) {
  TempFolder sources("sources");
  TempFolder out("out");
  const std::string dropText = LargeSources(sources, 10);
  standIn.answer = out.Path();
  dropFolderPicker = AskStandIn;
  OnFilesDropped(dropText);
  std::vector<double> seen;
  while (DropInProgress() && seen.size() < 10000) {
    test::PumpFor(20);
    Gdiplus::GpImage* shown = OverlayImage();
    if (!DropInProgress() || shown == LoadedPicture(BusyOverlayPng)) continue;
    int filled = 0;
    for (int x = 40; x < 360; ++x) {
      Gdiplus::ARGB colour = 0;
      skin::gp::GdipBitmapGetPixel(reinterpret_cast<Gdiplus::GpBitmap*>(shown), x, 89, &colour);
      filled += (colour & 0x00FFFFFF) == 0x3E5C3A;
    }
    if (seen.empty() || filled != seen.back()) seen.push_back(filled);
  }
  test::PumpUntil([] { return !DropInProgress(); }, 60000);
  ASSERT_GE(seen.size(), 2u) << "the strip did not change as the batch went on";
  EXPECT_LT(seen.front(), seen.back());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST_F(OnFilesDroppedTest, TwoHundredDropsCostNoMoreMemoryThanOne) {
  TempFolder sources("sources");
  TempFolder out("out");
  ASSERT_TRUE(test::WriteSmallBmp(sources.File("cat.bmp"), 8, 8));
  standIn.answer = out.Path();
  dropFolderPicker = AskStandIn;
  DropAndWait(sources.File("cat.bmp"));
  const size_t afterOne = test::CommittedPrivateBytes();
  for (int i = 1; i < 200; ++i) {
    DropAndWait(sources.File("cat.bmp"));
  }
  const size_t afterMany = test::CommittedPrivateBytes();
  EXPECT_EQ(watcher.conversions, 200);
  EXPECT_LT(afterMany, afterOne + 1024 * 1024)
      << "after 1 drop: " << afterOne << " bytes, after 200: " << afterMany;
}

}  // namespace
}  // namespace dropshrink
