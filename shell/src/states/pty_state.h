#pragma once

// The terminal sessions by id; empty at start. The table and its sessions belong to the terminal
// component.
#include "qor/pty/pty_state.h"

namespace qor::shell {
using PtyState = pty::PtyState;
}  // namespace qor::shell
