#include "qor/testing/link_flipper.h"

#include <fstream>
#include <system_error>

namespace qor::testing {
namespace fs = std::filesystem;

LinkFlipper::LinkFlipper(fs::path path, fs::path target, std::string inside_text)
    : path_(std::move(path)), target_(std::move(target)), inside_text_(std::move(inside_text)) {
  thread_ = std::thread([this] { run(); });
}

LinkFlipper::~LinkFlipper() {
  stop_ = true;
  thread_.join();
}

void LinkFlipper::run() {
  fs::path file = path_;
  file += ".flip-file";
  fs::path link = path_;
  link += ".flip-link";
  std::error_code error;
  while (!stop_) {
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << inside_text_;
    }
    fs::rename(file, path_, error);
    fs::remove(link, error);
    fs::create_symlink(target_, link, error);
    fs::rename(link, path_, error);
    flips_ += 2;
  }
}

}  // namespace qor::testing
