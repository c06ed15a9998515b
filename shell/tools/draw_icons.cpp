// Writes the icon set the program is installed with: the application's mark as <N>x<N>.png for
// each size, and 128x128@2x.png (the 256-pixel image under its high-density name).
//   qor_draw_icons OUT_DIR

#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "gtk/app_mark.h"

namespace {

bool write_png(int size, const std::filesystem::path& file) {
  cairo_surface_t* surface = qor::shell::gtk::draw_app_mark(size);
  // Written beside the target and renamed over it, so a build never leaves half an icon.
  std::filesystem::path temp = file;
  temp += ".tmp";
  bool ok = cairo_surface_write_to_png(surface, temp.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  std::error_code ec;
  if (ok) std::filesystem::rename(temp, file, ec);
  if (!ok || ec) {
    std::fprintf(stderr, "qor_draw_icons: could not write %s\n", file.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qor_draw_icons OUT_DIR\n");
    return 2;
  }
  std::filesystem::path out(argv[1]);
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  bool ok = true;
  for (int size : qor::shell::gtk::kAppMarkSizes) {
    std::string name = std::to_string(size) + "x" + std::to_string(size) + ".png";
    ok = write_png(size, out / name) && ok;
  }
  ok = write_png(256, out / "128x128@2x.png") && ok;
  return ok ? 0 : 1;
}
