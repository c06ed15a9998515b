#pragma once

// What the host does with a request of a phone or a hook client, and how answers and pushes are
// shaped on their way back. Decisions only; the shell queues and emits.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qor/desk/window_info.h"

namespace qor::desk {

struct RoutePlan {
  enum class Kind { windows_list, focus, route };
  Kind kind = Kind::route;
  // The window named by params "w"; nothing means the host's own window.
  std::optional<std::string> window;
  // The requester asked for window information ("w" given, or "windows": true).
  bool window_aware = false;
  // A "desk.hello" with an id: its answer is to be completed with the windows.
  bool pending_hello = false;
  // "desk.focus": the conversation to select.
  std::optional<std::string> conversation;
};

RoutePlan plan_route(std::string_view method, const nlohmann::json& params, bool has_id);

// A message to a phone or a hook client: an answer ("res" with id, payload or error) or an event
// ("evt" with method and payload).
struct PeerMessage {
  std::string kind;
  std::optional<std::uint64_t> id;
  std::optional<std::string> method;
  std::optional<nlohmann::json> payload;
  std::optional<std::string> error;

  static PeerMessage response(std::uint64_t id, nlohmann::json payload);
  static PeerMessage failure(std::uint64_t id, std::string error);
  static PeerMessage event(std::string method, nlohmann::json payload);
};

// The line a hook connection gets for `message`: the reply frame of an answer, the event frame of
// an event, nothing for anything else. Keys in ascending order.
std::optional<std::string> hook_frame_text(const PeerMessage& message);

// A desk.hello answer that was routed to a window: an object gains "window", "windows" and
// "windows" in its "features" array; any other result stays as it is.
nlohmann::json complete_hello(nlohmann::json result, const std::string& responder,
                              const std::vector<WindowInfo>& windows);

// A push payload object carries the pushing window's label as "w".
nlohmann::json push_payload(nlohmann::json payload, const std::string& sender);

// Who gets a push: the device alone when one is named, else every status target; from another
// window than the host only hook connections and window-aware phones.
std::vector<std::string> push_targets(const std::optional<std::string>& device,
                                      const std::vector<std::string>& status_targets,
                                      const std::set<std::string>& window_aware, bool from_host);

// Who gets the window list: hook connections always, phones once they asked for windows.
std::vector<std::string> window_list_targets(const std::vector<std::string>& status_targets,
                                             const std::set<std::string>& window_aware);

}  // namespace qor::desk
