#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/json_reader.h"

namespace qor::desk {

// One window of the desk, as every part of the desk and the link carry it.
struct WindowInfo {
  std::string id;  // the window's label
  std::uint32_t pid = 0;
  std::uint64_t opened_at = 0;  // Unix milliseconds
  std::optional<std::string> root;
  std::optional<std::string> name;
  std::uint32_t conversations = 0;
  std::uint32_t working = 0;
  std::uint32_t waiting = 0;
  bool ready = false;

  bool operator==(const WindowInfo&) const = default;
};

// All nine keys, in ascending order (the objects of nlohmann::json are sorted maps).
nlohmann::json window_info_json(const WindowInfo& info);
// id, pid and openedAt are required; the others default; unknown keys are skipped.
base::JsonResult<WindowInfo> read_window_info(const nlohmann::json& value);

// The display name of a folder: the text after the last "/" once trailing "/" are gone (a
// backslash is a name character on this system). Nothing stays nothing; "/" gives "".
std::optional<std::string> desk_root_name(const std::optional<std::string>& folder);

// The comparison form of a folder path (the shell passes its path_key_text).
using PathKey = std::function<std::string(std::string_view)>;

// The host's list: every joined window's record and then the host's own, ordered by openedAt
// with a stable sort (a joined window opened in the same millisecond comes first).
struct WindowList {
  std::string host;
  std::vector<WindowInfo> windows;
};
WindowList build_window_list(std::string host, std::vector<WindowInfo> joined, WindowInfo own);
// {host, windows}, and me when given (the form sent to a window's page).
nlohmann::json window_list_json(const WindowList& list,
                                const std::optional<std::string>& me = std::nullopt);

// The first window in list order, other than `exclude`, whose root has the comparison form of
// `folder`.
std::optional<std::string> window_for_root(const std::vector<WindowInfo>& windows,
                                           const PathKey& key, std::string_view folder,
                                           const std::optional<std::string>& exclude);

}  // namespace qor::desk
