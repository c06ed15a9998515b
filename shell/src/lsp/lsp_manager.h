#pragma once

#include <memory>
#include <string>

#include "qor/lsp/manager.h"

namespace qor::shell {

struct App;

// The language-server manager of the open folder, as LspState holds it: the sending end of the
// manager's queue. The manager ends, with its servers, once the last reference is gone.
class LspManager {
 public:
  explicit LspManager(std::unique_ptr<lsp::LspManagerHandle> handle) : handle_(std::move(handle)) {}
  lsp::LspManagerHandle& handle() { return *handle_; }

 private:
  std::unique_ptr<lsp::LspManagerHandle> handle_;
};

// The workspace seam's maker: a manager for `folder` on the shared runtime, reporting through
// lsp_event_sink.
std::shared_ptr<LspManager> make_lsp_manager(App& app, const std::string& folder);

}  // namespace qor::shell
