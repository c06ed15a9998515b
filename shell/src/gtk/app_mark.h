#pragma once

// The application's mark (the title bar's "S" on its blue-to-violet square), drawn at any size:
// the window's default icons and the icon files installed with the program come from here, so
// the two never differ. Needs cairo only.

#include <array>

typedef struct _cairo_surface cairo_surface_t;

namespace qor::shell::gtk {

// The square sizes, in pixels, of the icon set.
inline constexpr std::array<int, 7> kAppMarkSizes = {16, 24, 32, 48, 64, 128, 256};

// A new ARGB32 image surface `size` pixels square holding the mark; the caller destroys it.
cairo_surface_t* draw_app_mark(int size);

}  // namespace qor::shell::gtk
