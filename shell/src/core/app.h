#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/close_protocol.h"
#include "core/state_registry.h"
#include "core/workspace_hooks.h"

namespace qor::shell {

class WindowHost;
struct AgentSeams;      // agent/agent_launch.h
struct WorkspaceSeams;  // workspace/workspace_open.h

// The application handle: what setup, window events and commands reach. One per process in the
// program; tests make their own.
struct App {
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  StateRegistry states;
  // What each subsystem does when a folder opens or closes, added at start-up.
  WorkspaceHooks workspace_hooks;
  // The process arguments, the program path first.
  std::vector<std::string> args;
  // The window layer; nullptr until the window exists (and in tests that need no window).
  WindowHost* window = nullptr;
  CloseProtocol close;

  // What the agent supervisor and the folder watch are made with. The program keeps the
  // defaults; a test puts its stand-ins on its own App before the first command, and nothing
  // changes them afterwards, so reading them needs no lock.
  AgentSeams& agent_seams() { return *agent_seams_; }
  WorkspaceSeams& workspace_seams() { return *workspace_seams_; }

 private:
  std::unique_ptr<AgentSeams> agent_seams_;
  std::unique_ptr<WorkspaceSeams> workspace_seams_;
};

}  // namespace qor::shell
