#pragma once

#include "core/workspace_hooks.h"

namespace qor::shell {

// The language-server slot's part of opening and closing a folder: an open installs the folder's
// manager (made by the workspace seam, none without one), a close takes it out.
WorkspaceHook lsp_workspace_hook();

}  // namespace qor::shell
