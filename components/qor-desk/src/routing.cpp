/*
 * Decides where a peer's request goes and who hears about a push, without sending anything itself.
 * plan_route reads the method and params into a RoutePlan; answers and events then take shape as
 * PeerMessage values, which hook_frame_text turns into text for hook connections. The caller owns
 * the set of window-aware peers that the two target functions filter by, and plan_route's
 * window_aware flag tells it when a requester belongs there.
 */
#include "qor/desk/routing.h"

#include "qor/desk/frames.h"

namespace qor::desk {
namespace {

// Hook connections are recognised by this prefix alone, so a phone's name must not start with it.
bool is_hook(std::string_view target) { return target.starts_with("hook:"); }

}  // namespace

RoutePlan plan_route(std::string_view method, const nlohmann::json& params, bool has_id) {
  RoutePlan plan;
  if (params.is_object()) {
    // A string "w" decides the matter and "windows" is not looked at. A non-string "w" is ignored
    // and falls through to "windows", which counts only as the boolean true; 1 does not equal it.
    if (auto w = json_string_field(params, "w")) {
      plan.window = *w;
      plan.window_aware = true;
    } else if (auto it = params.find("windows"); it != params.end() && *it == true) {
      plan.window_aware = true;
    }
  }
  if (method == "windows.list") {
    plan.kind = RoutePlan::Kind::windows_list;
  } else if (method == "desk.focus") {
    plan.kind = RoutePlan::Kind::focus;
    plan.conversation = json_string_field(params, "conv");
  } else {
    // Without an id there is no answer to complete, so such a hello is routed like any other
    // request.
    plan.pending_hello = method == "desk.hello" && has_id;
  }
  return plan;
}

PeerMessage PeerMessage::response(std::uint64_t id, nlohmann::json payload) {
  return {"res", id, std::nullopt, std::move(payload), std::nullopt};
}
PeerMessage PeerMessage::failure(std::uint64_t id, std::string error) {
  return {"res", id, std::nullopt, std::nullopt, std::move(error)};
}
PeerMessage PeerMessage::event(std::string method, nlohmann::json payload) {
  return {"evt", std::nullopt, std::move(method), std::move(payload), std::nullopt};
}

std::optional<std::string> hook_frame_text(const PeerMessage& message) {
  if (message.kind == "res" && message.id) {
    // The error is tested first and wins over a payload, and even an empty error text makes this a
    // failure. A missing payload is sent as null.
    if (message.error) {
      return compact_json({{"error", *message.error}, {"id", *message.id}, {"t", "respond"}});
    }
    return compact_json(
        {{"id", *message.id}, {"result", message.payload.value_or(nullptr)}, {"t", "respond"}});
  }
  if (message.kind == "evt" && message.method) {
    return compact_json({{"method", *message.method},
                         {"payload", message.payload.value_or(nullptr)},
                         {"t", "event"}});
  }
  return std::nullopt;
}

nlohmann::json complete_hello(nlohmann::json result, const std::string& responder,
                              const std::vector<WindowInfo>& windows) {
  if (!result.is_object()) return result;
  result["window"] = responder;
  nlohmann::json list = nlohmann::json::array();
  for (const WindowInfo& info : windows) list.push_back(window_info_json(info));
  result["windows"] = std::move(list);
  // The array is only extended, never created: an answer without "features" gains the window data
  // but no feature entry.
  if (auto it = result.find("features"); it != result.end() && it->is_array()) {
    it->push_back("windows");
  }
  return result;
}

nlohmann::json push_payload(nlohmann::json payload, const std::string& sender) {
  if (payload.is_object()) payload["w"] = sender;
  return payload;
}

std::vector<std::string> push_targets(const std::optional<std::string>& device,
                                      const std::vector<std::string>& status_targets,
                                      const std::set<std::string>& window_aware, bool from_host) {
  std::vector<std::string> candidates = device ? std::vector<std::string>{*device} : status_targets;
  std::vector<std::string> out;
  for (const std::string& target : candidates) {
    // Naming a device does not bypass this filter. With targets hook:1, p1, p2 and only p2
    // window-aware, a push from another window reaches hook:1 and p2, and one naming p1 reaches
    // nobody. From the host, all candidates pass.
    if (from_host || window_aware.contains(target) || is_hook(target)) out.push_back(target);
  }
  return out;
}

std::vector<std::string> window_list_targets(const std::vector<std::string>& status_targets,
                                             const std::set<std::string>& window_aware) {
  std::vector<std::string> out;
  for (const std::string& target : status_targets) {
    if (window_aware.contains(target) || is_hook(target)) out.push_back(target);
  }
  return out;
}

}  // namespace qor::desk
