#include "gtk/app_mark.h"

#include <cairo.h>

#include <cmath>

namespace qor::shell::gtk {

cairo_surface_t* draw_app_mark(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  // Drawn on a 256-unit square, scaled to the size asked for.
  cairo_scale(cr, size / 256.0, size / 256.0);

  // The rounded square, with the title bar's gradient from top left to bottom right.
  constexpr double kInset = 8, kSide = 240, kRadius = 56;
  cairo_new_sub_path(cr);
  cairo_arc(cr, kInset + kSide - kRadius, kInset + kRadius, kRadius, -M_PI / 2, 0);
  cairo_arc(cr, kInset + kSide - kRadius, kInset + kSide - kRadius, kRadius, 0, M_PI / 2);
  cairo_arc(cr, kInset + kRadius, kInset + kSide - kRadius, kRadius, M_PI / 2, M_PI);
  cairo_arc(cr, kInset + kRadius, kInset + kRadius, kRadius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_pattern_t* gradient =
      cairo_pattern_create_linear(kInset, kInset, kInset + kSide, kInset + kSide);
  cairo_pattern_add_color_stop_rgb(gradient, 0, 0x4f / 255.0, 0x8c / 255.0, 0xff / 255.0);
  cairo_pattern_add_color_stop_rgb(gradient, 1, 0x8b / 255.0, 0x5c / 255.0, 0xf6 / 255.0);
  cairo_set_source(cr, gradient);
  cairo_fill(cr);
  cairo_pattern_destroy(gradient);

  // The "S": two half-turns stroked in white, the upper one opening to the right, the lower one
  // to the left. A path, not a font, so every machine draws the same mark.
  constexpr double kCentreX = 128, kTurn = 44;
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, size < 32 ? 40 : 32);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_new_path(cr);
  cairo_arc_negative(cr, kCentreX, 128 - kTurn, kTurn, -M_PI / 5, M_PI / 2);
  cairo_arc(cr, kCentreX, 128 + kTurn, kTurn, -M_PI / 2, M_PI - M_PI / 5);
  cairo_stroke(cr);

  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}

}  // namespace qor::shell::gtk
