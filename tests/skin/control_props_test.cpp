#include "skin/control_props.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "skin_test_support.h"

namespace dropshrink::skin {

// Other code and stored state find the properties by these strings: a name
// may change, its string never.
TEST(ControlProps, StringsStayAsOtherCodeKnowsThem) {
  struct Row {
    const char* name;
    const char* expected;
  };
  const Row rows[] = {
      {prop::Type, "PngControl_Type"},
      {prop::BackType, "PngControl_BackType"},
      {prop::BackImage, "PngControl_BackImage"},
      {prop::NormalImage, "PngControl_NormalImage"},
      {prop::MouseOverImage, "PngControl_OverlImage"},
      {prop::DownImage, "PngControl_DownImage"},
      {prop::DisableImage, "PngControl_DisableImage"},
      {prop::DrawState, "Bexil_DrawState"},
      {prop::BackColor, "PngControl_BackColor"},
      {prop::BackAlpha, "PngControl_BackAlpha"},
      {prop::BorderColor, "PngControl_OrderColor"},
      {prop::BorderAlpha, "PngControl_OrderAlpha"},
      {prop::TextColor, "PngControl_TextColor"},
      {prop::WndProc, "PngControl_WndProc"},
      {prop::ChildWndProc, "PngControl_ChildWndProc"},
      {prop::CacheBitmap, "PngControl_CacheBitmap"},
      {prop::Time, "PngControl_Time"},
      {prop::ToolTips, "Bexil_ToolTips"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(std::string(row.expected), row.name);
  }
}

TEST(ControlProps, IntegersKeepAllThirtyTwoBitsAndAbsentReadsZero) {
  TestWindow window(10, 10);
  EXPECT_EQ(0, GetPropInt(window.Get(), prop::BackColor)) << "absent";
  for (int32_t value : {-1, 0, 1, 0x00FFFFFF, INT32_MAX, INT32_MIN}) {
    SetPropInt(window.Get(), prop::BackColor, value);
    EXPECT_EQ(value, GetPropInt(window.Get(), prop::BackColor)) << "value " << value;
  }
}

}  // namespace dropshrink::skin
