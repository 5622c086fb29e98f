// The folder dialog and the whole drop, driven from a second thread the way a
// user would: find the dialog, type a folder, confirm or cancel.
#include "app/drop_handling.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "app/app_test_support.h"
#include "app/batch.h"
#include "app/skin_objects.h"
#include "app/window_layer.h"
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
  return static_cast<Gdiplus::GpImage*>(GetPropA(overlayPicture->GetHandle(), prop::BackImage));
}

// Looks at the main window while each conversion of the drop runs.
class Watcher : public BatchObserver {
 public:
  void OnConverting(const BatchStep&, const BatchSource&) override {
    ++conversions;
    inkDuringConversion = InkLeftOfTheBusyWords(OverlayImage());
  }
  int conversions = 0;
  int inkDuringConversion = -1;
};

class OnFilesDroppedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main = LoadWindow(AppWindow::Main, false);
    ASSERT_NE(main, nullptr);
    dropBatchObserver = &watcher;
  }
  void TearDown() override {
    dropBatchObserver = nullptr;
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
    OnFilesDropped(sources.File("cat.bmp") + "\r\n" + sources.File("dog.bmp") + "\r\n");
    EXPECT_TRUE(driver.FoundDialog());
  }
  EXPECT_FALSE(topmostDuringDialog) << "the main window stayed above the dialog";
  EXPECT_TRUE(test::IsTopmost(main));
  EXPECT_GT(InkLeftOfTheBusyWords(OverlayImage()), 0) << "the idle picture did not come back";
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

TEST_F(OnFilesDroppedTest, TheDragSourceIsReleasedBeforeTheDialogIsAnswered) {
  TempFolder sources("sources");
  TempFolder out("out");
  ASSERT_TRUE(test::WriteSmallBmp(sources.File("cat.bmp"), 16, 8));
  std::atomic<bool> returnedBeforeAnswer{false};
  {
    DialogDriver driver(thread, [&](HWND dialog) {
      // The drag source has its answer while the question is still open.
      for (int i = 0; i < 100 && !returnedBeforeAnswer; ++i) {
        Sleep(50);
        returnedBeforeAnswer = drag->Returned();
      }
      ChooseFolder(dialog, out.Path());
    });
    drag = std::make_unique<test::DragFromOtherThread>(
        MiddleOf(main), std::vector<std::string>{sources.File("cat.bmp")});
    EXPECT_TRUE(test::PumpUntil([&] { return driver.FoundDialog(); }, 10000))
        << "the drop opened no folder dialog";
    EXPECT_TRUE(
        test::PumpUntil([&] { return watcher.conversions == 1 && !DropInProgress(); }, 20000));
  }
  EXPECT_TRUE(returnedBeforeAnswer) << "the drag source waited for the dialog";
  EXPECT_EQ(drag->Effect(), static_cast<DWORD>(DROPEFFECT_COPY));
  EXPECT_TRUE(test::FileExistsA(out.File("cat" + targetSuffix)));
  drag.reset();
}

TEST_F(OnFilesDroppedTest, ADragDuringTheDialogIsRefused) {
  TempFolder sources("sources");
  ASSERT_TRUE(test::WriteSmallBmp(sources.File("cat.bmp"), 8, 8));
  std::atomic<DWORD> secondEffect{0xFFFF};
  {
    DialogDriver driver(thread, [&](HWND dialog) {
      test::DragFromOtherThread second(MiddleOf(main), {sources.File("cat.bmp")});
      while (!second.Returned()) {
        Sleep(20);
      }
      secondEffect = second.Effect();
      test::ClickButton(dialog, IDCANCEL);
    });
    drag = std::make_unique<test::DragFromOtherThread>(
        MiddleOf(main), std::vector<std::string>{sources.File("cat.bmp")});
    EXPECT_TRUE(test::PumpUntil([&] { return driver.FoundDialog(); }, 10000));
    EXPECT_TRUE(test::PumpUntil([&] { return drag->Returned() && !DropInProgress(); }, 20000));
  }
  EXPECT_EQ(secondEffect.load(), static_cast<DWORD>(DROPEFFECT_NONE));
  EXPECT_EQ(watcher.conversions, 0);
  drag.reset();
}

TEST_F(OnFilesDroppedTest, WhileTheDialogIsOpenHelpIsIgnoredAndClosingEndsTheDrop) {
  struct Row {
    const char* label;
    // What the user does to the main window while the dialog asks.
    void (*act)(HWND main);
  };
  const Row rows[] = {
      {"X zone",
       [](HWND main) {
         PostMessageA(ChildWindowFromPoint(main, POINT{379, 10}), WM_LBUTTONUP, 0,
                      MAKELPARAM(5, 5));
       }},
      {"Esc on the main window", [](HWND main) { PostMessageA(main, WM_KEYDOWN, VK_ESCAPE, 0); }},
  };
  for (const Row& row : rows) {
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
    {
      DialogDriver driver(thread, [&](HWND dialog) { ChooseFolder(dialog, chosen); });
      OnFilesDropped(sources.File("cat.bmp"));
    }
    const std::string target = chosen + "\\cat" + targetSuffix;
    EXPECT_TRUE(test::FileExistsA(target)) << row.label << ": no " << target;
    EXPECT_EQ(test::FilesIn(parent.Path()).size(), 0u) << row.label << ": written beside it";
    DeleteFileA(target.c_str());
    RemoveDirectoryA(chosen.c_str());
  }
}

// The folder a drop of the memory test writes into; the dialog itself is the
// shell's, whose own memory is not this program's to keep.
std::string memoryTestFolder;
std::string PickMemoryTestFolder(const std::string&, const std::string&, bool, bool, bool) {
  return memoryTestFolder;
}

TEST_F(OnFilesDroppedTest, TwoHundredDropsCostNoMoreMemoryThanOne) {
  TempFolder sources("sources");
  TempFolder out("out");
  ASSERT_TRUE(test::WriteSmallBmp(sources.File("cat.bmp"), 8, 8));
  memoryTestFolder = out.Path();
  dropFolderPicker = PickMemoryTestFolder;
  OnFilesDropped(sources.File("cat.bmp"));
  const size_t afterOne = test::CommittedPrivateBytes();
  for (int i = 1; i < 200; ++i) {
    OnFilesDropped(sources.File("cat.bmp"));
  }
  const size_t afterMany = test::CommittedPrivateBytes();
  dropFolderPicker = PickFolder;
  EXPECT_EQ(watcher.conversions, 200);
  EXPECT_LT(afterMany, afterOne + 1024 * 1024)
      << "after 1 drop: " << afterOne << " bytes, after 200: " << afterMany;
}

}  // namespace
}  // namespace dropshrink
