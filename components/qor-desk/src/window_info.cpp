/*
 * Carries window records to and from JSON, builds the host's ordered list of windows, and finds
 * the window that has a given folder open. A record is written by window_info_json and read back
 * by read_window_info, which checks types and required keys and yields an error instead of a
 * partly filled record. Folder comparison goes through the caller's PathKey, so no path rules are
 * built in here.
 */
#include "qor/desk/window_info.h"

#include <algorithm>
#include <array>

namespace qor::desk {
namespace {

// The index of a key is the case number in read_window_info, so reordering this list means
// renumbering the switch. The lowest bit of the mask below belongs to the first key; 0b111
// therefore requires id, pid and openedAt.
constexpr std::array<std::string_view, 9> kKeys = {
    "id", "pid", "openedAt", "root", "name", "conversations", "working", "waiting", "ready"};
constexpr base::JsonRecordShape kShape{"WindowInfo", kKeys, 0b111};

nlohmann::json optional_text(const std::optional<std::string>& text) {
  // An unset text is written as null, so the key is present either way.
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json window_info_json(const WindowInfo& info) {
  return {{"conversations", info.conversations},
          {"id", info.id},
          {"name", optional_text(info.name)},
          {"openedAt", info.opened_at},
          {"pid", info.pid},
          {"ready", info.ready},
          {"root", optional_text(info.root)},
          {"waiting", info.waiting},
          {"working", info.working}};
}

base::JsonResult<WindowInfo> read_window_info(const nlohmann::json& value) {
  return base::json_from_value(value, [](base::JsonIn& in) {
    WindowInfo info;
    base::read_record(in, kShape, [&](std::size_t field) {
      switch (field) {
        case 0:
          info.id = in.read_string();
          break;
        case 1:
          info.pid = in.read_u32();
          break;
        case 2:
          info.opened_at = in.read_u64();
          break;
        case 3:
          info.root = in.read_optional_string();
          break;
        case 4:
          info.name = in.read_optional_string();
          break;
        case 5:
          info.conversations = in.read_u32();
          break;
        case 6:
          info.working = in.read_u32();
          break;
        case 7:
          info.waiting = in.read_u32();
          break;
        // Index 8, "ready", ends up here; a tenth key would too until it gets its own case.
        default:
          info.ready = in.read_bool();
          break;
      }
    });
    return info;
  });
}

std::optional<std::string> desk_root_name(const std::optional<std::string>& folder) {
  if (!folder) return std::nullopt;
  std::string_view text = *folder;
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  // With trailing slashes gone, "/home/a//" has become "/home/a" and gives "a". "notes" has no
  // slash and is returned whole, and "/" is already empty, so it gives "".
  auto slash = text.rfind('/');
  return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

WindowList build_window_list(std::string host, std::vector<WindowInfo> joined, WindowInfo own) {
  // The host's own record must be appended last, because the stable sort keeps input order for
  // equal times. Joined windows at 200 and 100 with an own record at 100 give joined 100, own 100,
  // joined 200.
  joined.push_back(std::move(own));
  std::stable_sort(joined.begin(), joined.end(), [](const WindowInfo& a, const WindowInfo& b) {
    return a.opened_at < b.opened_at;
  });
  return {std::move(host), std::move(joined)};
}

nlohmann::json window_list_json(const WindowList& list, const std::optional<std::string>& me) {
  nlohmann::json windows = nlohmann::json::array();
  for (const WindowInfo& info : list.windows) windows.push_back(window_info_json(info));
  nlohmann::json out = {{"host", list.host}, {"windows", std::move(windows)}};
  // Without a value the key is left out entirely, not written as null.
  if (me) out["me"] = *me;
  return out;
}

std::optional<std::string> window_for_root(const std::vector<WindowInfo>& windows,
                                           const PathKey& key, std::string_view folder,
                                           const std::optional<std::string>& exclude) {
  // The wanted form is computed once, outside the loop. A window without a root is passed over
  // even if this form is empty.
  std::string wanted = key(folder);
  for (const WindowInfo& info : windows) {
    if (exclude && info.id == *exclude) continue;
    if (info.root && key(*info.root) == wanted) return info.id;
  }
  return std::nullopt;
}

}  // namespace qor::desk
