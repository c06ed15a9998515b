#pragma once

// The colour the window shows before the page paints: the page's own background for the theme in
// the settings, so a light window never starts black and a dark one never flashes white.

#include <cstdint>
#include <string_view>

namespace qor::shell {

struct PaintColour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const PaintColour&) const = default;
};

// The background of `theme` ("light", "dark", or anything else for the system's preference, as
// the page resolves it): the page's --bg of that theme.
PaintColour first_paint_background(std::string_view theme, bool system_prefers_dark);

}  // namespace qor::shell
