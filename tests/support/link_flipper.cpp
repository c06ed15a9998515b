#include "qor/testing/link_flipper.h"

#include <fcntl.h>
#include <stdio.h>

#include <fstream>

namespace qor::testing {
namespace fs = std::filesystem;

LinkFlipper::LinkFlipper(fs::path path, fs::path target, std::string inside_text)
    : path_(std::move(path)) {
  start(target, inside_text);
}

LinkFlipper::LinkFlipper(fs::path path, fs::path target) : path_(std::move(path)) {
  start(target, std::nullopt);
}

void LinkFlipper::start(const fs::path& target, const std::optional<std::string>& inside_text) {
  target_ = target;
  inside_text_ = inside_text;
  other_ = path_;
  other_ += ".flip-other";
  if (inside_text) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << *inside_text;
  } else {
    fs::create_directories(path_);
    fs::create_symlink(target, other_);
  }
  thread_ = std::thread([this] { run(); });
}

LinkFlipper::~LinkFlipper() {
  stop_ = true;
  thread_.join();
}

void LinkFlipper::run() {
  std::error_code error;
  while (!stop_) {
    if (!inside_text_) {
      // A folder is exchanged with the link, so what was written into it stays there.
      if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, other_.c_str(), RENAME_EXCHANGE) == 0) {
        ++flips_;
      }
      continue;
    }
    // A file is made afresh each time, as a write of the tool under test may have replaced the
    // link or the file by one of its own.
    fs::remove(other_, error);
    fs::create_symlink(target_, other_, error);
    if (rename(other_.c_str(), path_.c_str()) == 0) ++flips_;
    std::ofstream(other_, std::ios::binary | std::ios::trunc) << *inside_text_;
    if (rename(other_.c_str(), path_.c_str()) == 0) ++flips_;
  }
}

}  // namespace qor::testing
