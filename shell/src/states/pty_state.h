#pragma once

// The terminal sessions by id; empty at start. The table and its sessions belong to the terminal
// component.
#if __has_include("qor/pty/pty_state.h")
#include "qor/pty/pty_state.h"

namespace qor::shell {
using PtyState = pty::PtyState;
}  // namespace qor::shell
#else
// A tree configured without the terminal component still registers an (empty) state.
namespace qor::shell {
struct PtyState {};
}  // namespace qor::shell
#endif
