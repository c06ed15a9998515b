#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "core/reply.h"

namespace qor::shell::gtk {

class MainWindow;

// The shell's own plugin commands the page uses: native dialogs, the home folder, process exit
// and restart, window operations by label, the app's identity, and the updater's seam. Runs on
// the main thread after the capability check passed.
void run_plugin_command(MainWindow& window, std::string_view plugin, std::string_view command,
                        const nlohmann::json& args, Reply reply);

}  // namespace qor::shell::gtk
