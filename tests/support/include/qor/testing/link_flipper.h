#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace qor::testing {

// Keeps swapping what `path` names between something real inside the workspace and a symbolic
// link to `target`, from a thread of its own, until it is destroyed: the agent's side of a race
// between a path check and the use of the path. Each swap is one atomic rename or exchange, so
// `path` always exists.
class LinkFlipper {
 public:
  // `path` is a regular file holding `inside_text` between the swaps.
  LinkFlipper(std::filesystem::path path, std::filesystem::path target, std::string inside_text);
  // `path` is a real folder between the swaps.
  LinkFlipper(std::filesystem::path path, std::filesystem::path target);
  ~LinkFlipper();
  LinkFlipper(const LinkFlipper&) = delete;
  LinkFlipper& operator=(const LinkFlipper&) = delete;

  // How many swaps were made so far.
  long flips() const { return flips_.load(); }

 private:
  void start(const std::filesystem::path& target, const std::optional<std::string>& inside_text);
  void run();

  std::filesystem::path path_;
  std::filesystem::path target_;
  std::optional<std::string> inside_text_;  // nothing for a folder
  std::filesystem::path other_;             // where the next state is made before it is swapped in
  std::atomic<bool> stop_{false};
  std::atomic<long> flips_{0};
  std::thread thread_;
};

}  // namespace qor::testing
