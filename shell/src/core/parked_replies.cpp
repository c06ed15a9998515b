#include "core/parked_replies.h"

#include <algorithm>

#include "qor/base/random.h"

namespace qor::shell {

std::string ParkedReplies::park(std::string text) {
  if (held_.size() >= kHeld) held_.pop_front();
  // Only the page of this window may fetch it, and only with a name nobody can guess.
  std::string name = base::random_hex(16);
  held_.emplace_back(name, std::move(text));
  return name;
}

std::optional<std::string> ParkedReplies::take(std::string_view name) {
  auto found = std::find_if(held_.begin(), held_.end(),
                            [&](const auto& entry) { return entry.first == name; });
  if (found == held_.end()) return std::nullopt;
  std::string text = std::move(found->second);
  held_.erase(found);
  return text;
}

}  // namespace qor::shell
