#pragma once

// The sandbox rules of one agent session: its containWorkspace and refuseSecrets flags, its
// unlocked secret paths and its places allowed outside the root, all kept in its PermissionState.

#include <filesystem>
#include <string_view>

#include "qor/agent/permission.h"
#include "qor/workspace/sandbox.h"

namespace qor::agent {

// True when the agent must be refused `path` as a secret: refuseSecrets is on, the text (with
// every "\" read as "/") is secret-bearing, and the user has not unlocked exactly this text.
bool is_locked_secret(const PermissionState& state, std::string_view path);

// The rule for every path parameter of the agent's file and terminal tools. With containWorkspace
// on, the strict resolver; a path it refuses as escaping is still accepted when it lies, on disk,
// within a place the user allowed outside the root. With containWorkspace off, the loose resolver.
workspace::SandboxResult resolve_agent_path(const PermissionState& state,
                                            const std::filesystem::path& root,
                                            std::string_view text);

// The rule for a file an agent names to read or write: the secret test on the text as sent
// (refused as secret), resolve_agent_path, and the secret test again on where the path leads once
// links are followed (a notes.txt linking to .env is a secret), refused with the text as sent.
workspace::SandboxResult resolve_agent_file_path(const PermissionState& state,
                                                 const std::filesystem::path& root,
                                                 std::string_view text);

// The folder that `path`, as resolve_agent_path gave it, must stay within when it is opened
// (workspace::open_in_workspace): the root while containWorkspace is on and the path lies below
// it, else the place allowed outside that holds it; "/" while containWorkspace is off.
std::filesystem::path agent_path_boundary(const PermissionState& state,
                                          const std::filesystem::path& root,
                                          const std::filesystem::path& path);

// The page allowed `text` outside the root: resolved with the loose resolver against `root` and
// added to the session's list; a text the loose resolver refuses is dropped.
void allow_outside(PermissionState& state, const std::filesystem::path& root,
                   std::string_view text);

}  // namespace qor::agent
