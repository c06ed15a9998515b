/*
 * Converts the list of folders to reopen to and from a JSON array, strips leading byte order marks
 * from text, and works out which windows to ask when one window wants the others closed. These are
 * pure functions; reading files and asking windows is left to the caller.
 */
#include "qor/desk/records.h"

#include <nlohmann/json.hpp>

#include "qor/desk/frames.h"

namespace qor::desk {

std::string reopen_file_text(const std::vector<std::string>& folders) {
  return compact_json(nlohmann::json(folders));
}

std::vector<std::string> parse_reopen_file(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_array()) return {};
  std::vector<std::string> out;
  for (const auto& item : value) {
    // One item that is not a string discards the whole list, including folders already collected.
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string_view strip_byte_order_marks(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

CloseOthersPlan plan_close_others(const WindowList& list, const std::string& from) {
  CloseOthersPlan plan;
  bool host_listed = false;
  for (const WindowInfo& info : list.windows) {
    if (info.id == from) continue;
    if (info.root) plan.roots.push_back(*info.root);
    if (info.id == list.host) {
      host_listed = true;
    } else {
      plan.ask.push_back(info.id);
    }
  }
  // The host is asked last, wherever it stands in the list. For w1, host, w2 with a request from
  // w1, ask is w2, host, while roots keep list order. If the host itself asks, it was skipped
  // above and is not added.
  if (host_listed) plan.ask.push_back(list.host);
  return plan;
}

}  // namespace qor::desk
