#pragma once

#include "core/workspace_hooks.h"

namespace qor::shell {

// The version-control state's part of opening and closing a folder: an open records the folder
// as the repository path when a repository starts exactly there (none otherwise), a close
// empties it and stops the blames still running.
WorkspaceHook vcs_workspace_hook();

// Stops the running blames as soon as the program starts to close.
void stop_blames_on_exit(App& app);

}  // namespace qor::shell
