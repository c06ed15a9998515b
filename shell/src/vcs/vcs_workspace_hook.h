#pragma once

#include "core/workspace_hooks.h"

namespace qor::shell {

// The version-control state's part of opening and closing a folder: an open records the folder
// as the repository path when a repository starts exactly there (none otherwise), a close
// empties it.
WorkspaceHook vcs_workspace_hook();

}  // namespace qor::shell
