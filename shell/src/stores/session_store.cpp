/*
 * Saves the page's session and works out which one to reopen. A save goes to a file keyed by the
 * folder and then to session.json, so the latter holds the last session of any folder. A load
 * picks one of the two, or an empty session if neither fits, and then drops whatever the disk no
 * longer has. Tabs may be ordinary paths or scratch buffers, and path_or_scratch_exists tells the
 * two apart.
 */
#include "stores/session_store.h"

#include <sys/stat.h>

#include <array>

#include "core/app_identity.h"
#include "core/app_log.h"
#include "qor/base/app_data.h"
#include "qor/base/json_store.h"
#include "qor/base/json_writer.h"
#include "qor/workspace/file_operations.h"
#include "stores/scratch_store.h"
#include "stores/workspace_key.h"

namespace qor::shell {
namespace {

// As in the scratch store, the position of a key is the field number read_session tests.
constexpr std::array<std::string_view, 3> kSessionKeys = {"workspacePath", "openFiles",
                                                          "activeFile"};
// Only bit 1 is set, so openFiles is the one required key.
constexpr base::JsonRecordShape kSessionShape{"SessionData", kSessionKeys, 0b010};

constexpr std::string_view kScratchPrefix = "scratch://";

void warn_state(std::string_view warning) { app_log("state", LogLevel::warn, warning); }

}  // namespace

SessionData read_session(base::JsonIn& in) {
  SessionData session;
  if (in.peek() != base::JsonKind::object) in.fail_invalid_type("struct SessionData");
  base::read_record(in, kSessionShape, [&](std::size_t field) {
    if (field == 0) session.workspace_path = in.read_optional_string();
    if (field == 1) {
      in.begin_array();
      while (in.next_element()) session.open_files.push_back(in.read_string());
    }
    if (field == 2) session.active_file = in.read_optional_string();
  });
  return session;
}

std::string session_json(const SessionData& session, bool pretty) {
  base::JsonWriter writer(pretty ? base::JsonWriter::Layout::pretty
                                 : base::JsonWriter::Layout::compact);
  writer.begin_object();
  writer.key("workspacePath");
  writer.optional_string(session.workspace_path);
  writer.key("openFiles").begin_array();
  for (const std::string& file : session.open_files) writer.string(file);
  writer.end_array();
  writer.key("activeFile");
  writer.optional_string(session.active_file);
  writer.end_object();
  return std::move(writer).take();
}

std::filesystem::path session_global_file_path() {
  return base::app_data_dir(kAppIdentifier) / "session.json";
}

// workspace_key works on the comparison form, so "/w/app" and "/w/app/" share one session file.
std::filesystem::path session_file_path(std::string_view folder) {
  return base::app_data_dir(kAppIdentifier) / "sessions" / (workspace_key(folder) + ".json");
}

std::optional<std::string> session_write(const std::filesystem::path& file,
                                         const SessionData& session) {
  return base::json_store_save(file, session_json(session, true));
}

std::optional<SessionData> session_read(const std::filesystem::path& file, std::string_view kind) {
  auto read_text = [](std::string_view text) { return base::json_from_text(text, read_session); };
  return base::json_store_load(file, kind, read_text, warn_state);
}

std::optional<std::string> session_save(const SessionData& session) {
  if (session.workspace_path) {
    // The folder's own file goes first, and a failure here returns before session.json is touched,
    // which then still holds the previous session.
    if (auto failure = session_write(session_file_path(*session.workspace_path), session)) {
      return failure;
    }
  }
  return session_write(session_global_file_path(), session);
}

SessionData session_load(const std::optional<std::string>& workspace) {
  std::optional<SessionData> chosen;
  if (!workspace) {
    chosen = session_read(session_global_file_path(), "session");
    if (!chosen) chosen = SessionData{};
  } else {
    chosen = session_read(session_file_path(*workspace), "workspace session");
    if (!chosen) {
      // The folder has no usable file of its own, but the last session may still be for it.
      // Comparing key texts rather than raw paths lets "/w/app/" match "/w/app"; a session of
      // another folder is not used.
      std::optional<SessionData> last = session_read(session_global_file_path(), "session");
      if (last && last->workspace_path &&
          path_key_text(*last->workspace_path) == path_key_text(*workspace)) {
        chosen = std::move(last);
      }
    }
    // With nothing stored, the requested folder still comes back, with no tabs, and is checked
    // below like a stored one.
    if (!chosen) chosen = SessionData{*workspace, {}, std::nullopt};
  }

  SessionData cleaned;
  cleaned.workspace_path = chosen->workspace_path;
  for (std::string& file : chosen->open_files) {
    // Surviving tabs keep their order. The strings are moved out, so chosen->open_files must not
    // be read after this loop.
    if (path_or_scratch_exists(file)) cleaned.open_files.push_back(std::move(file));
  }
  cleaned.active_file = chosen->active_file;
  // Checked on its own: the active file is not required to be among the open files.
  if (cleaned.active_file && !path_or_scratch_exists(*cleaned.active_file)) {
    cleaned.active_file.reset();
  }
  // Also clears a path that now names a plain file. The tabs kept above stay even when the folder
  // is dropped.
  if (cleaned.workspace_path && !workspace::is_folder(*cleaned.workspace_path)) {
    cleaned.workspace_path.reset();
  }
  return cleaned;
}

bool path_or_scratch_exists(std::string_view path) {
  struct stat st {};
  if (path.size() >= kScratchPrefix.size() && path.starts_with(kScratchPrefix)) {
    std::optional<std::filesystem::path> file =
        scratch_file_path(path.substr(kScratchPrefix.size()));
    // lstat looks at the entry itself and does not follow a link; the stat below does, so an
    // ordinary path that is a dangling link counts as missing.
    return file && lstat(file->c_str(), &st) == 0;
  }
  return stat(std::string(path).c_str(), &st) == 0;
}

}  // namespace qor::shell
