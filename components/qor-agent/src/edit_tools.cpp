#include "qor/agent/edit_tools.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include "qor/agent/path_refusal.h"
#include "qor/agent/protocol.h"
#include "qor/agent/session_guard.h"
#include "qor/agent/tool_params.h"
#include "qor/base/atomic_file.h"
#include "qor/base/fd_io.h"
#include "qor/base/utf8.h"
#include "qor/workspace/sandbox.h"
#include "qor/workspace/sandbox_open.h"

namespace qor::agent {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kReadAgainHint = "read the file again and copy the text exactly";

// What reading the current file gave: its bytes, or why not.
struct FileText {
  std::optional<std::string> bytes;  // the whole file, when it could be read
  bool utf8 = false;                 // the bytes are valid UTF-8 text
  bool escapes = false;              // a link swapped in since the check leads elsewhere
  int error = 0;                     // errno of the failure to open it, or 0
  std::string failure;               // why reading the opened file failed, or empty

  bool missing() const { return error == ENOENT || error == ENOTDIR; }
  // The file's text; empty for a file that is missing, unreadable or not text.
  std::string text_or_empty() const { return utf8 ? *bytes : std::string(); }
};

// Reads a file opened by open_in_workspace or open_below, or says why it could not be opened:
// only a regular file is read, and a FIFO or a device is refused before it can block.
FileText read_text(workspace::WorkspaceFile opened) {
  FileText result;
  if (!opened) {
    result.escapes = opened.failure == workspace::WorkspaceOpenFailure::escapes;
    result.error =
        opened.failure == workspace::WorkspaceOpenFailure::not_regular ? EINVAL : opened.error;
    return result;
  }
  result.bytes = base::read_to_end(opened.fd.get(), &result.failure);
  result.utf8 = result.bytes && base::utf8_valid(*result.bytes);
  return result;
}

// The path's file, opened through the descriptors of the folders the sandbox allows it in.
FileText read_checked(HostTools& tools, const fs::path& path) {
  return read_text(workspace::open_in_workspace(
      agent_path_boundary(tools.permissions(), tools.root(), path), path, O_RDONLY));
}

RpcError escapes_error(const std::string& path_text) {
  return refusal_to_rpc_error({workspace::SandboxRefusalKind::escapes, path_text});
}

std::string read_failure_text(const FileText& read) {
  if (read.bytes) return "it is not valid UTF-8 text";
  if (!read.failure.empty()) return read.failure;
  if (read.error == EINVAL) return "it is not a regular file";
  return std::generic_category().message(read.error);
}

// fs/edit's error for a file it cannot edit.
RpcError edit_read_error(const FileText& read, const std::string& path_text) {
  if (read.escapes) return escapes_error(path_text);
  if (read.missing()) {
    return rpc_error_with_hint(kErrorBadParams, "no such file: " + path_text,
                               "edit_file changes an existing file; use write_file to create one");
  }
  return rpc_error_new(kErrorBadParams,
                       "cannot read " + path_text + ": " + read_failure_text(read));
}

// The target's folder, opened once the approval came: everything the write reads and writes goes
// through this descriptor, so a folder or a file swapped for a link during the prompt cannot move
// the write, the backup or the text re-read for it elsewhere.
struct CheckedFolder {
  fs::path within;  // the folder the sandbox keeps the target in
  fs::path target;
  workspace::WorkspaceFile folder;
};

struct AgentWrite {
  std::string path_text;
  fs::path target;
  std::string old_text;
  std::string new_text;
  std::optional<std::string> reason;
  // fs/edit: the replacement, re-applied to the file as it is once approved.
  std::optional<std::pair<std::string, std::string>> edit;
};

PermissionOutcome ask(HostTools& tools, const AgentWrite& write) {
  json detail = {{"path", write.path_text},
                 {"oldText", write.old_text},
                 {"newText", write.new_text},
                 {"reason", write.reason ? json(*write.reason) : json(nullptr)}};
  return request_permission_and_wait(tools.permissions(), kKindEdit, std::move(detail));
}

HostToolOutcome apply_agent_write(HostTools& tools, AgentWrite write) {
  PermissionOutcome outcome = ask(tools, write);
  if (outcome == PermissionOutcome::deny || outcome == PermissionOutcome::queued) {
    return HostToolOutcome::success(
        {{"path", write.path_text},
         {"applied", false},
         {"outcome", outcome == PermissionOutcome::deny ? "rejected" : "queued"}});
  }
  // The prompt may have left the agent time to change links: check the path again, and from here
  // on work through the checked folder's descriptor only.
  workspace::SandboxResult again =
      resolve_agent_file_path(tools.permissions(), tools.root(), write.path_text);
  if (!again) return tool_failure(refusal_to_rpc_error(again.refusal()));
  CheckedFolder checked{
      agent_path_boundary(tools.permissions(), tools.root(), again.path()), again.path(), {}};
  const fs::path folder_path = checked.target.parent_path();
  const std::string name = checked.target.filename().native();
  // A place allowed outside the root may be the target file itself: the write happens in its
  // folder, where the file is still reached by its name with no link allowed.
  if (checked.within == checked.target && checked.within != tools.root()) {
    checked.within = folder_path;
  }
  checked.folder =
      workspace::open_in_workspace(checked.within, folder_path, O_RDONLY | O_DIRECTORY);
  if (checked.folder.failure == workspace::WorkspaceOpenFailure::escapes) {
    return tool_failure(escapes_error(write.path_text));
  }
  // The prompt may have waited while the user saved the file: work on what is on disk now.
  FileText fresh;
  if (checked.folder) {
    fresh = read_text(workspace::open_below(checked.folder.fd.get(), name, O_RDONLY));
    // A name that is a link is read where it leads, as long as that stays inside; the write
    // then replaces the link itself.
    if (fresh.escapes) fresh = read_checked(tools, checked.target);
  } else {
    fresh.error = checked.folder.error;
  }
  if (fresh.escapes) return tool_failure(escapes_error(write.path_text));
  std::string now = fresh.text_or_empty();
  if (write.edit) {
    if (!fresh.utf8) return tool_failure(edit_read_error(fresh, write.path_text));
    if (now != write.old_text) {
      auto replaced = exact_text_replace(now, write.edit->first, write.edit->second);
      if (replaced.index() == 1) {
        return tool_failure(rpc_error_with_hint(
            kErrorBadParams, write.path_text + ": " + std::get<1>(replaced), kReadAgainHint));
      }
      write.new_text = std::move(std::get<0>(replaced));
    }
  } else if (now != write.old_text) {
    return tool_failure(
        rpc_error_with_hint(kErrorBadParams,
                            "cannot write " + write.path_text +
                                ": the file changed on disk while the request waited for approval",
                            "read the file again and send the whole new text"));
  }

  if (!checked.folder) {
    checked.folder = workspace::make_folders_in_workspace(checked.within, folder_path);
    if (checked.folder.failure == workspace::WorkspaceOpenFailure::escapes) {
      return tool_failure(escapes_error(write.path_text));
    }
    if (!checked.folder) {
      return tool_failure(kErrorBadParams,
                          "cannot create " + write.path_text + ": " +
                              std::generic_category().message(checked.folder.error));
    }
  }
  const int folder = checked.folder.fd.get();
  json backup = nullptr;
  if (!fresh.missing() && tools.permissions().policy().backup_edits) {
    fs::path bak = checked.target;
    bak += ".bak";
    // The backup goes through a sibling and a rename, so a .bak that is a link is replaced, not
    // written through.
    std::optional<std::string> failed =
        fresh.bytes ? base::write_file_atomic_in(folder, name + ".bak", *fresh.bytes, bak)
                    : std::optional(read_failure_text(fresh));
    if (failed) {
      return tool_failure(rpc_error_with_hint(
          kErrorBadParams, "could not back up " + write.path_text + ": " + *failed,
          "turn off 'Keep a .bak' in Settings \xE2\x86\x92 Guardrails to write without one"));
    }
    backup = workspace::display_path(tools.root(), bak);
  }
  if (std::optional<std::string> failed =
          base::write_file_atomic_in(folder, name, write.new_text, checked.target)) {
    return tool_failure(kErrorBadParams, "cannot write " + write.path_text + ": " + *failed);
  }
  return HostToolOutcome::success(
      {{"path", write.path_text}, {"applied", true}, {"outcome", "applied"}, {"backup", backup}});
}

}  // namespace

std::variant<std::string, std::string> exact_text_replace(std::string_view text,
                                                          std::string_view old_string,
                                                          std::string_view new_string) {
  using Result = std::variant<std::string, std::string>;
  if (old_string.empty()) {
    return Result(std::in_place_index<1>, "oldString is empty; name the exact text to replace");
  }
  std::string from(old_string);
  std::string to(new_string);
  if (text.find("\r\n") != std::string_view::npos && from.find("\r\n") == std::string::npos) {
    auto crlf = [](const std::string& s) {
      std::string out;
      for (char c : s) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
      }
      return out;
    };
    from = crlf(from);
    to = crlf(to);
  }
  std::size_t count = 0;
  std::size_t first = std::string_view::npos;
  for (std::size_t at = text.find(from); at != std::string_view::npos;
       at = text.find(from, at + from.size())) {
    if (count++ == 0) first = at;
  }
  if (count == 0) {
    return Result(std::in_place_index<1>,
                  "oldString was not found; it must match the file exactly, whitespace included");
  }
  if (count > 1) {
    return Result(std::in_place_index<1>,
                  "oldString matches " + std::to_string(count) +
                      " places; include enough surrounding lines to make it unique");
  }
  std::string out(text.substr(0, first));
  out += to;
  out += text.substr(first + from.size());
  return Result(std::in_place_index<0>, std::move(out));
}

HostToolOutcome host_fs_write(HostTools& tools, const json& params) {
  std::optional<std::string> path_text = json_string_field(params, "path");
  if (!path_text) return tool_failure(kErrorBadParams, "fs/write requires a path");
  std::optional<std::string> text = json_string_field(params, "text");
  if (!text) return tool_failure(kErrorBadParams, "fs/write requires text");
  workspace::SandboxResult resolved =
      resolve_agent_file_path(tools.permissions(), tools.root(), *path_text);
  if (!resolved) return tool_failure(refusal_to_rpc_error(resolved.refusal()));
  AgentWrite write{*path_text,
                   resolved.path(),
                   read_checked(tools, resolved.path()).text_or_empty(),
                   std::move(*text),
                   json_string_field(params, "reason"),
                   std::nullopt};
  return apply_agent_write(tools, std::move(write));
}

HostToolOutcome host_fs_edit(HostTools& tools, const json& params) {
  std::optional<std::string> path_text = json_string_field(params, "path");
  if (!path_text) return tool_failure(kErrorBadParams, "fs/edit requires a path");
  std::optional<std::string> old_string = json_string_field(params, "oldString");
  if (!old_string) return tool_failure(kErrorBadParams, "fs/edit requires oldString");
  std::optional<std::string> new_string = json_string_field(params, "newString");
  if (!new_string) return tool_failure(kErrorBadParams, "fs/edit requires newString");
  workspace::SandboxResult resolved =
      resolve_agent_file_path(tools.permissions(), tools.root(), *path_text);
  if (!resolved) return tool_failure(refusal_to_rpc_error(resolved.refusal()));
  FileText current = read_checked(tools, resolved.path());
  if (!current.utf8) return tool_failure(edit_read_error(current, *path_text));
  auto replaced = exact_text_replace(*current.bytes, *old_string, *new_string);
  if (replaced.index() == 1) {
    return tool_failure(rpc_error_with_hint(
        kErrorBadParams, *path_text + ": " + std::get<1>(replaced), kReadAgainHint));
  }
  AgentWrite write{*path_text,
                   resolved.path(),
                   std::move(*current.bytes),
                   std::move(std::get<0>(replaced)),
                   json_string_field(params, "reason"),
                   std::make_pair(std::move(*old_string), std::move(*new_string))};
  return apply_agent_write(tools, std::move(write));
}

}  // namespace qor::agent
