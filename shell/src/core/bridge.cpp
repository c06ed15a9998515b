#include "core/bridge.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "core/capabilities.h"
#include "core/dispatcher.h"
#include "qor/base/random.h"
#include "qor/base/z85.h"

namespace qor::shell {
namespace {

// Compares without an early exit so the time taken tells nothing about the key.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

Bridge::Bridge(App& app, std::string key, PluginRunner plugins)
    : app_(app), key_(std::move(key)), plugins_(std::move(plugins)) {}

void Bridge::handle(std::string_view message, std::string_view webview_label, bool local_content,
                    Reply::Sender sender) {
  nlohmann::json parsed = nlohmann::json::parse(message, nullptr, false);
  auto key = parsed.is_object() ? parsed.find("key") : parsed.end();
  if (!parsed.is_object() || key == parsed.end() || !key->is_string() ||
      !same_key(key->get_ref<const std::string&>(), key_) || !local_content) {
    // Only our own page may call: a document the main view moved to (about:blank, a page a link
    // led to) is refused even when the key reached it.
    Reply(std::string(), std::move(sender)).reject(kRefusedCallText);
    return;
  }
  auto cmd_it = parsed.find("cmd");
  std::string cmd =
      (cmd_it != parsed.end() && cmd_it->is_string()) ? cmd_it->get<std::string>() : "";
  Reply reply(cmd, std::move(sender));

  if (parse_plugin_command(cmd)) {
    if (auto refusal = plugin_call_refusal(cmd, webview_label, local_content)) {
      reply.reject(*refusal);
      return;
    }
    auto plugin = parse_plugin_command(cmd);
    auto args = parsed.find("args");
    plugins_(plugin->plugin, plugin->command,
             args != parsed.end() && args->is_object() ? *args : nlohmann::json::object(),
             std::move(reply));
    return;
  }

  CallPayload payload;
  if (parsed.value("bytes", false)) {
    payload = CallPayload::bytes();
  } else if (auto args = parsed.find("args"); args != parsed.end() && !args->is_null()) {
    payload = CallPayload(*args);
  }
  Reply for_dispatch = reply;
  if (!invoke_dispatch(app_, cmd, std::move(payload), std::string(webview_label),
                       std::move(for_dispatch))) {
    reply.reject("Command " + cmd + " not found");
  }
}

std::string make_bridge_key() { return base::z85_encode(base::random_bytes(16)).value(); }

}  // namespace qor::shell
