#include "qor/agent/session_guard.h"

#include <algorithm>
#include <optional>
#include <string>

#include "qor/workspace/secret_path.h"

namespace qor::agent {
namespace fs = std::filesystem;
namespace {

workspace::SandboxRefusal secret_refusal(std::string_view text) {
  return workspace::SandboxRefusal{workspace::SandboxRefusalKind::secret, std::string(text)};
}

// Whether `path` leads, through a link, to a secret-bearing place: the secret test on its
// destination (relative to the workspace when it lies there), whenever that differs from the
// path itself. A name that is not secret-bearing may still point at one.
bool leads_to_secret(const fs::path& root, const fs::path& path) {
  std::optional<fs::path> destination = workspace::canonical_destination(path);
  if (!destination) return false;
  std::optional<std::string> target =
      workspace::workspace_relative_slash_path(workspace::canonicalize_or_keep(root), *destination);
  std::optional<std::string> named = workspace::workspace_relative_slash_path(root, path);
  std::string target_text = target ? *target : workspace::path_text(*destination);
  std::string named_text = named ? *named : workspace::path_text(path);
  return target_text != named_text && workspace::is_secret_bearing_path(target_text);
}

// The first place the user allowed outside the root that holds `candidate`, judged on disk too,
// so a link inside an allowed folder cannot lead further out.
std::optional<fs::path> allowed_place_of(const PermissionState& state, const fs::path& candidate) {
  for (const fs::path& allowed : state.allowed_outside()) {
    if (workspace::path_starts_with(allowed, candidate) &&
        workspace::stays_within(allowed, candidate)) {
      return allowed;
    }
  }
  return std::nullopt;
}

}  // namespace

bool is_locked_secret(const PermissionState& state, std::string_view path) {
  if (!current_guardrails(state).refuse_secrets) return false;
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return workspace::is_secret_bearing_path(slashed) && !state.is_unlocked(path);
}

workspace::SandboxResult resolve_agent_path(const PermissionState& state, const fs::path& root,
                                            std::string_view text) {
  bool strict = current_guardrails(state).contain_workspace;
  workspace::SandboxResult resolved = workspace::sandbox_resolve_path(root, text, strict);
  if (!strict || resolved || resolved.refusal().kind != workspace::SandboxRefusalKind::escapes) {
    return resolved;
  }
  workspace::SandboxResult candidate = workspace::resolve_loose(root, text);
  if (!candidate) return candidate;
  if (allowed_place_of(state, candidate.path())) return candidate;
  return resolved;
}

fs::path agent_path_boundary(const PermissionState& state, const fs::path& root,
                             const fs::path& path) {
  if (!current_guardrails(state).contain_workspace) return "/";
  if (workspace::path_starts_with(root, path)) return root;
  return allowed_place_of(state, path).value_or(root);
}

workspace::SandboxResult resolve_agent_file_path(const PermissionState& state, const fs::path& root,
                                                 std::string_view text) {
  if (is_locked_secret(state, text)) return secret_refusal(text);
  workspace::SandboxResult resolved = resolve_agent_path(state, root, text);
  if (!resolved) return resolved;
  if (current_guardrails(state).refuse_secrets && !state.is_unlocked(text) &&
      leads_to_secret(root, resolved.path())) {
    return secret_refusal(text);
  }
  return resolved;
}

void allow_outside(PermissionState& state, const fs::path& root, std::string_view text) {
  workspace::SandboxResult resolved = workspace::resolve_loose(root, text);
  if (resolved) state.add_allowed_outside(resolved.path());
}

}  // namespace qor::agent
