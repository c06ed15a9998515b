#pragma once

// Editor sessions: what the page needs to reopen a folder as the user left it. One file per
// folder in sessions/ (named by workspace_key) and session.json, the last session saved for any
// folder, both in the application-data folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/json_reader.h"

namespace qor::shell {

struct SessionData {
  std::optional<std::string> workspace_path;
  std::vector<std::string> open_files;  // "scratch://<id>" names a scratch buffer
  std::optional<std::string> active_file;
};

// Reads a session in its object form: openFiles required, workspacePath and activeFile optional
// (null or absent), unknown keys skipped.
SessionData read_session(base::JsonIn& in);

// The record with its keys in field order, compact or pretty (the file form).
std::string session_json(const SessionData& session, bool pretty);

std::filesystem::path session_global_file_path();
std::filesystem::path session_file_path(std::string_view folder);

// Writes the file form atomically (json_store_save), making the folder. Gives nothing or the
// failure.
std::optional<std::string> session_write(const std::filesystem::path& file,
                                         const SessionData& session);

// The session in `file`; nothing when it is missing, unreadable or invalid (the last two warned
// under category "state" with `kind` naming the file).
std::optional<SessionData> session_read(const std::filesystem::path& file, std::string_view kind);

// The per-folder file of a session that names a folder, then session.json.
std::optional<std::string> session_save(const SessionData& session);

// The session to reopen for `workspace` (none: the last one), cleaned against the disk: open
// files and the active file that no longer exist are dropped, and a folder that is not one any
// more becomes null. Writes nothing.
SessionData session_load(const std::optional<std::string>& workspace);

// True when `path` names something that exists: "scratch://<id>" a stored scratch buffer (a valid
// id whose file is there), any other text an entry whose attributes can be read, links followed.
bool path_or_scratch_exists(std::string_view path);

}  // namespace qor::shell
