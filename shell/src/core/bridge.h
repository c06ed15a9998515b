#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/command.h"

namespace qor::shell {

// The desktop side of window.__QOR__.invoke. The page's bridge script posts one JSON text per
// call, {"key": <per-launch key>, "cmd": <name>, "args": <object>} (or "bytes": true for a raw
// byte payload); this checks the key and that the caller shows our own page, sends plugin commands
// through the capability check to the plugin layer and everything else to invoke_dispatch. Every
// message is answered exactly once.
class Bridge {
 public:
  // Runs one granted plugin command; answers through the reply.
  using PluginRunner = std::function<void(std::string_view plugin, std::string_view command,
                                          const nlohmann::json& args, Reply reply)>;

  Bridge(App& app, std::string key, PluginRunner plugins);

  // `local_content` is whether the calling view shows our own qor://localhost/ page. The answer
  // goes to `sender` exactly once, from whichever thread answers.
  void handle(std::string_view message, std::string_view webview_label, bool local_content,
              Reply::Sender sender);

  const std::string& key() const { return key_; }

 private:
  App& app_;
  std::string key_;
  PluginRunner plugins_;
};

inline constexpr std::string_view kRefusedCallText =
    "The call was refused because it did not come from the Scrivlet page.";

// A new per-launch key: 16 bytes of the system's secure random source as Z85 (20 characters).
std::string make_bridge_key();

}  // namespace qor::shell
