#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qor::shell {

// The page path a parked answer is fetched from, followed by its name.
inline constexpr std::string_view kParkedReplyPath = "/reply/";

// Large answers (an opened folder's tree) wait here until the page fetches them from
// qor://localhost/, in place of travelling in the script-message reply: a string handed to the
// web view's reply stays in this process's script engine, twice over, until that engine collects
// garbage, which an idle window may not do for a long time. A fetched body is freed as soon as the
// web view has read it. Main thread only.
class ParkedReplies {
 public:
  // At most this many wait at once; parking one more drops the oldest (a page that reloaded
  // before fetching its answers never asks for them).
  static constexpr std::size_t kHeld = 8;

  // Keeps `text` and gives the name it is fetched by: random, and good for one fetch.
  std::string park(std::string text);

  // The text parked as `name`, handed out once; nothing for a name never given or already taken.
  std::optional<std::string> take(std::string_view name);

  std::size_t size() const { return held_.size(); }

 private:
  std::deque<std::pair<std::string, std::string>> held_;
};

}  // namespace qor::shell
