/*
 * Spawns a folder's language-server manager on the shared runtime and wraps its handle; the app
 * argument is unused.
 */
#include "lsp/lsp_manager.h"

#include "core/events.h"
#include "core/runtime_asio.h"
#include "lsp/lsp_servers_dir.h"

namespace qor::shell {

std::shared_ptr<LspManager> make_lsp_manager(App& /*app*/, const std::string& folder) {
  return std::make_shared<LspManager>(lsp::lsp_manager_spawn(
      shared_runtime(), folder, lsp_event_sink(), {}, nullptr, QOR_LSP_SERVERS_DIR));
}

}  // namespace qor::shell
