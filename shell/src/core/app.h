#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/close_protocol.h"
#include "core/state_registry.h"
#include "core/workspace_hooks.h"

namespace qor::shell {

class WindowHost;

// The application handle: what setup, window events and commands reach. One per process in the
// program; tests make their own.
struct App {
  StateRegistry states;
  // What each subsystem does when a folder opens or closes, added at start-up.
  WorkspaceHooks workspace_hooks;
  // The process arguments, the program path first.
  std::vector<std::string> args;
  // The window layer; nullptr until the window exists (and in tests that need no window).
  WindowHost* window = nullptr;
  CloseProtocol close;
};

}  // namespace qor::shell
