/*
 * Checks the window's first background: "light" and "dark" override the system's preference, while
 * "system" follows it.
 */
#include "settings/first_paint.h"

#include <gtest/gtest.h>

#include <string>

namespace qor::shell {
namespace {

TEST(FirstPaint, TheWindowStartsInThePagesBackgroundOfTheTheme) {
  constexpr PaintColour dark{0x1e, 0x1e, 0x1e};
  constexpr PaintColour light{0xff, 0xff, 0xff};
  struct Case {
    std::string theme;
    bool system_dark;
    PaintColour expected;
  };
  // "light" on a dark system is expected to stay white; an empty theme on a light system is white
  // too.
  for (const Case& c :
       {Case{"light", true, light}, Case{"dark", false, dark}, Case{"system", true, dark},
        Case{"system", false, light}, Case{"", false, light}}) {
    EXPECT_EQ(first_paint_background(c.theme, c.system_dark), c.expected)
        << c.theme << " " << c.system_dark;
  }
}

}  // namespace
}  // namespace qor::shell
