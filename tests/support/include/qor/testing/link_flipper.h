#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

namespace qor::testing {

// Keeps swapping `path` between a regular file holding `inside_text` and a symbolic link to
// `target`, from a thread of its own, until it is destroyed: the agent's side of a race between a
// path check and the use of the path. Each swap is one rename, so `path` always exists.
class LinkFlipper {
 public:
  LinkFlipper(std::filesystem::path path, std::filesystem::path target, std::string inside_text);
  ~LinkFlipper();
  LinkFlipper(const LinkFlipper&) = delete;
  LinkFlipper& operator=(const LinkFlipper&) = delete;

  // How many swaps were made so far.
  long flips() const { return flips_.load(); }

 private:
  void run();

  std::filesystem::path path_;
  std::filesystem::path target_;
  std::string inside_text_;
  std::atomic<bool> stop_{false};
  std::atomic<long> flips_{0};
  std::thread thread_;
};

}  // namespace qor::testing
