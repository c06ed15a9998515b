#include "settings/first_paint.h"

namespace qor::shell {

namespace {
// The --bg of the page's two themes (app/src/styles.css).
constexpr PaintColour kDarkBackground{0x1e, 0x1e, 0x1e};
constexpr PaintColour kLightBackground{0xff, 0xff, 0xff};
}  // namespace

PaintColour first_paint_background(std::string_view theme, bool system_prefers_dark) {
  if (theme == "light") return kLightBackground;
  if (theme == "dark") return kDarkBackground;
  return system_prefers_dark ? kDarkBackground : kLightBackground;
}

}  // namespace qor::shell
