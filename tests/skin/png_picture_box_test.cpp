#include "skin/png_picture_box.h"

#include <gtest/gtest.h>

#include "skin/control_props.h"
#include "skin/png_window.h"
#include "skin_test_support.h"

namespace dropshrink::skin {

TEST(PngPictureBox, AttachSubclassesTheParentOnce) {
  TestWindow window(400, 100);
  SetWindowLongPtrA(window.Get(), GWL_STYLE,
                    GetWindowLongPtrA(window.Get(), GWL_STYLE) | WS_CLIPCHILDREN);
  HWND first = window.AddChild("Static", "1", WS_CLIPSIBLINGS, 0, 0, 10, 10);
  HWND second = window.AddChild("Static", "2", 0, 20, 0, 10, 10);
  LONG_PTR original = GetWindowLongPtrA(window.Get(), GWLP_WNDPROC);

  PngPictureBox box;
  EXPECT_FALSE(box.Attach(nullptr));
  ASSERT_TRUE(box.Attach(first));
  EXPECT_EQ(first, box.GetHandle());
  EXPECT_EQ(reinterpret_cast<LONG_PTR>(ParentProc), GetWindowLongPtrA(window.Get(), GWLP_WNDPROC));
  EXPECT_EQ(original, reinterpret_cast<LONG_PTR>(GetPropA(window.Get(), prop::WndProc)));
  EXPECT_EQ(0, GetWindowLongPtrA(first, GWL_STYLE) & WS_CLIPSIBLINGS);
  EXPECT_NE(0, GetWindowLongPtrA(first, GWL_EXSTYLE) & WS_EX_TRANSPARENT);
  EXPECT_EQ(0, GetWindowLongPtrA(window.Get(), GWL_STYLE) & WS_CLIPCHILDREN);

  PngPictureBox other;
  ASSERT_TRUE(other.Attach(second));
  EXPECT_EQ(original, reinterpret_cast<LONG_PTR>(GetPropA(window.Get(), prop::WndProc)))
      << "second Attach must not save ParentProc as the parent's own procedure";
  // Would recurse without end if ParentProc had chained to itself.
  SetWindowTextA(window.Get(), "still answers");
  EXPECT_EQ(13, SendMessageA(window.Get(), WM_GETTEXTLENGTH, 0, 0));
}

TEST(PngPictureBox, CreateMakesATransparentPictureControl) {
  TestWindow window(400, 100);
  PngPictureBox box;
  HWND control = box.Create(window.Get(), 5, 6, 70, 80);
  ASSERT_NE(nullptr, control);
  char cls[32] = {};
  GetClassNameA(control, cls, sizeof(cls));
  EXPECT_STREQ("Static", cls);
  EXPECT_EQ(pictureControlText, GetControlText(control));
  EXPECT_EQ(kindPicture, box.GetProp(prop::Type));
  EXPECT_EQ(reinterpret_cast<LONG_PTR>(PictureProc), GetWindowLongPtrA(control, GWLP_WNDPROC));
  EXPECT_NE(0, GetWindowLongPtrA(control, GWL_EXSTYLE) & WS_EX_TRANSPARENT);
  EXPECT_EQ(nullptr, GetPropA(control, prop::BackImage));

  const char junk[] = "nothing to decode";
  ScopedGpImage image = MakeSolidImage(4, 4, 0xFFFFFFFF);
  box.SetImage(image.Get());
  EXPECT_EQ(image.Get(), GetPropA(control, prop::BackImage));
  box.SetImageFromBytes(junk, sizeof(junk));
  EXPECT_EQ(nullptr, GetPropA(control, prop::BackImage)) << "undecodable bytes remove the picture";

  PngPictureBox none;
  EXPECT_EQ(nullptr, none.Create(reinterpret_cast<HWND>(0x1234), 0, 0, 1, 1)) << "no parent";
  EXPECT_FALSE(none.IsValid());
}

TEST(PngPictureBox, MoveKeepsWhatIsOmittedInParentCoordinates) {
  struct Row {
    const char* label;
    std::optional<int> left, top, width, height;
    RECT expected;  // parent client coordinates
  };
  const Row rows[] = {
      {"left only", 40, {}, {}, {}, {40, 20, 90, 50}},
      {"height only", {}, {}, {}, 10, {30, 20, 80, 30}},
      {"nothing", {}, {}, {}, {}, {30, 20, 80, 50}},
  };
  for (const Row& row : rows) {
    TestWindow window(400, 100);
    HWND control = window.AddChild("Static", "", 0, 30, 20, 50, 30);
    PngPictureBox box;
    ASSERT_TRUE(box.Attach(control));
    box.Move(row.left, row.top, row.width, row.height);
    RECT rect = {};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, window.Get(), reinterpret_cast<POINT*>(&rect), 2);
    EXPECT_EQ(row.expected.left, rect.left) << row.label;
    EXPECT_EQ(row.expected.top, rect.top) << row.label;
    EXPECT_EQ(row.expected.right, rect.right) << row.label;
    EXPECT_EQ(row.expected.bottom, rect.bottom) << row.label;
  }
}

TEST(ParentProc, ColourMessagesOfSkinnedControlsGetNoBackground) {
  TestWindow window(200, 100);
  HWND edit = window.AddChild("Edit", "", 0, 0, 0, 50, 20);
  HWND plain = window.AddChild("Edit", "", 0, 0, 30, 50, 20);
  PngPictureBox box;
  ASSERT_TRUE(box.Attach(edit));
  box.SetProp(prop::Type, kindTextBox);
  box.SetProp(prop::TextColor, 0x00123456);
  ScopedWindowDc windowDc(window.Get(), GetDC(window.Get()));
  HDC dc = windowDc.Get();
  const LRESULT nullBrush = reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
  struct Row {
    const char* label;
    UINT message;
    HWND control;
    bool handled;
  };
  const Row rows[] = {
      {"edit colour, skinned", WM_CTLCOLOREDIT, edit, true},
      {"static colour, skinned", WM_CTLCOLORSTATIC, edit, true},
      {"scroll bar colour is not among them", WM_CTLCOLORSCROLLBAR, edit, false},
      {"edit colour, ordinary control", WM_CTLCOLOREDIT, plain, false},
  };
  for (const Row& row : rows) {
    SetTextColor(dc, 0);
    SetBkMode(dc, OPAQUE);
    LRESULT result = SendMessageA(window.Get(), row.message, reinterpret_cast<WPARAM>(dc),
                                  reinterpret_cast<LPARAM>(row.control));
    EXPECT_EQ(row.handled, result == nullBrush) << row.label;
    if (row.handled) {
      EXPECT_EQ(TRANSPARENT, GetBkMode(dc)) << row.label;
      EXPECT_EQ(0x00123456u, GetTextColor(dc)) << row.label;
    }
  }
}

TEST(GetControlText, ReadsAnsiText) {
  TestWindow window(100, 100);
  HWND control = window.AddChild("Static", "\xD6\xD0\xCE\xC4 abc", 0, 0, 0, 10, 10);
  EXPECT_EQ("\xD6\xD0\xCE\xC4 abc", GetControlText(control));
  SetWindowTextA(control, "");
  EXPECT_EQ("", GetControlText(control));
}

}  // namespace dropshrink::skin
