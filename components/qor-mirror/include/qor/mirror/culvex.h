#pragma once

// The client of Culvex, the user's outside upload program: one JSON request line and one JSON
// reply line per connection over its per-user Unix socket. The server must run under this
// process's own user (SO_PEERCRED), connecting and the reply each get 5 seconds, and a reply is
// read up to 4 MiB.

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/outcome.h"
#include "qor/mirror/onedrive.h"
#include "qor/mirror/records.h"

namespace qor::mirror {

inline constexpr std::size_t kCulvexReplyCap = 4 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kCulvexDeadline{5000};
// Where a user without the helper gets it.
inline constexpr std::string_view kCulvexWebPage = "https://scrivlet.app/culvex";

struct CulvexState {
  bool installed = false;
  bool running = false;
  bool signed_in = false;
  std::string email;
  std::string drive_type;
  bool operator==(const CulvexState&) const = default;
};

void write_culvex_state(base::JsonWriter& out, const CulvexState& state);

// CULVEX_SOCKET as given; else $XDG_RUNTIME_DIR/culvex-<user>, the user from USERNAME, else USER,
// else "user", keeping only A-Z, a-z, 0-9, "-" and "_".
std::string culvex_socket_path(const EnvReader& env);

// The request line, line feed included: {"id":1,"m":...,"p":...}, keys inside p ascending.
std::string culvex_request_line(std::string_view operation, const nlohmann::json& params);

// The reply rules: a string "err" fails with it; else "ok", or null.
base::Outcome<nlohmann::json> culvex_reply_value(std::string_view line);

// One request on a fresh connection. `deadline` is kCulvexDeadline except in tests.
base::Outcome<nlohmann::json> culvex_request(const EnvReader& env, std::string_view operation,
                                             const nlohmann::json& params,
                                             std::chrono::milliseconds deadline = kCulvexDeadline);

// culvex on PATH (absolute entries only), then $LOCALAPPDATA/Programs/Culvex/culvex.
std::optional<std::filesystem::path> culvex_locate(const EnvReader& env);

CulvexState culvex_status(const EnvReader& env);

// Opens kCulvexWebPage in the user's browser (xdg-open, found on PATH). Nothing on success, else
// one sentence.
std::optional<std::string> culvex_open_web_page();

std::filesystem::path culvex_staging_dir(const std::filesystem::path& app_data);
bool culvex_dest_in_staging(const std::filesystem::path& app_data, std::string_view dest);

// Makes the pair folder, registers it ("pairs.add") and asks for a sync.
std::optional<std::string> culvex_pair_and_sync(const std::filesystem::path& app_data,
                                                const EnvReader& env);

// The upload state of `count` asked-for paths from the reply to "state": element i's "state"
// "uploaded" is true, "pending" or "failed" false; anything else, a missing element or a reply
// that is no array leaves it unknown.
std::vector<std::optional<bool>> culvex_upload_states(const nlohmann::json& reply,
                                                      std::size_t count);

// The signed-in account's staging folder as a sync root, or nothing.
std::optional<SyncRoot> culvex_destination_label(const std::filesystem::path& app_data,
                                                 const EnvReader& env);

// Starts the program on its own; "Culvex is not installed" when it is not found.
std::optional<std::string> culvex_open(const EnvReader& env);

}  // namespace qor::mirror
