#pragma once

#include "core/workspace_hooks.h"

namespace qor::shell {

// The recent projects' part of opening a folder: the folder is recorded (and the list saved); a
// close leaves the list as it is.
WorkspaceHook projects_workspace_hook();

}  // namespace qor::shell
