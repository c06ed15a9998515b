/*
 * Lists, reports, fills and hides a project's note folder, and records that folder in the local
 * settings file. Listing, status and import each open the folder below the root and then work on
 * the open descriptor, not on the path again. The settings are read by one helper, which keeps a
 * missing file, a failed read and a file that is not a JSON object apart, because the status only
 * shows the difference as null while the writing function must act on it. Nothing is cached: each
 * call looks at the disk afresh.
 */
#include "stores/project_memory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "qor/base/atomic_file.h"
#include "qor/base/fd_io.h"
#include "qor/base/json_reader.h"
#include "qor/base/json_writer.h"
#include "qor/base/os_error.h"
#include "qor/base/unique_fd.h"
#include "qor/base/utf8.h"
#include "qor/workspace/sandbox.h"
#include "qor/workspace/workspace_writer.h"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAutoMemoryKey = "autoMemoryDirectory";

fs::path ignore_file(const fs::path& root) {
  return agent::project_memory_dir(root) / ".gitignore";
}

// Claude's local settings as a JSON object, read below the root. `object` stays null for a file
// that is not one (or not text); `missing` for no file at all.
struct LocalSettings {
  bool missing = false;
  nlohmann::json object;
  std::string error;  // the read failed (a link out of the root among them)
};

// Three results have to be told apart by the caller: `missing` means a new file may be written,
// `error` means the content is unknown, and a null `object` with neither means there is a file
// whose content must not be replaced.
LocalSettings read_local_settings(const fs::path& root) {
  LocalSettings settings;
  workspace::WorkspaceText text =
      workspace::read_file_in_workspace(root, agent::claude_settings_local_path(root));
  if (text.missing) {
    settings.missing = true;
    return settings;
  }
  if (!text.bytes) {
    settings.error = text.error;
    return settings;
  }
  if (!base::utf8_valid(*text.bytes)) return settings;
  // The strict reader: a byte-order mark or a trailing comma is not JSON here.
  auto parsed = base::json_from_text(*text.bytes, [](base::JsonIn& in) { return in.read_any(); });
  if (parsed.ok() && parsed.value().is_object()) settings.object = std::move(parsed.value());
  return settings;
}

// O_PATH only locates the file without opening its content, so an ignore file the user may not
// read still counts as present.
bool ignore_file_present(const fs::path& root) {
  workspace::WorkspaceFile opened = workspace::open_in_workspace(root, ignore_file(root), O_PATH);
  return static_cast<bool>(opened);
}

// The folder is named even when there is nothing in it to list, so the page can show where notes
// would go.
agent::MemoryListing empty_listing(const fs::path& folder) {
  agent::MemoryListing listing;
  listing.dir = workspace::path_text(folder);
  return listing;
}

}  // namespace

// In git the last matching pattern decides, so the order matters: "*" ignores everything in the
// folder, then "!.gitignore" takes the ignore file itself back in. With the two swapped, the
// ignore file would be ignored as well.
const char* const kProjectMemoryIgnoreText =
    "# This project's memory stays out of git (Quorvane, Settings -> Agents).\n"
    "*\n"
    "!.gitignore\n";

// The descriptor must stay open until the listing is done; `opened` owns it to the end of the
// function.
agent::MemoryListing project_memory_listing(const fs::path& root) {
  fs::path folder = agent::project_memory_dir(root);
  workspace::OpenedBeneath opened = workspace::open_folder_in_workspace(root, folder, false);
  if (!opened.fd) return empty_listing(folder);
  return agent::list_memory_files_in(opened.fd.get(), folder);
}

std::string project_memory_status_json(const fs::path& root, const std::optional<fs::path>& home) {
  agent::MemoryListing project = project_memory_listing(root);
  base::JsonWriter writer;
  writer.begin_object();
  writer.key("dir").string(workspace::path_text(agent::project_memory_dir(root)));
  writer.key("files").number(project.files.size());
  // Tells whether there is index text: an index with no text counts as none.
  writer.key("hasIndex").boolean(!project.index.empty());
  writer.key("ignored").boolean(ignore_file_present(root));
  // With no home folder the two fields are still written, as "" and 0, so the object has the same
  // keys in both cases.
  if (home) {
    fs::path claude = agent::claude_memory_dir(*home, root);
    writer.key("claudeDir").string(workspace::path_text(claude));
    writer.key("claudeFiles").number(agent::list_memory_files(claude).files.size());
  } else {
    writer.key("claudeDir").string("");
    writer.key("claudeFiles").number(0);
  }
  // A missing file, a failed read, a non-object and a value that is not a string all end as null
  // here. Checking is_object first matters, since `object` may be null.
  LocalSettings settings = read_local_settings(root);
  writer.key("terminal");
  if (settings.object.is_object() && settings.object.contains(kAutoMemoryKey) &&
      settings.object[kAutoMemoryKey].is_string()) {
    writer.string(settings.object[kAutoMemoryKey].get<std::string>());
  } else {
    writer.null();
  }
  writer.end_object();
  return std::move(writer).take();
}

// Both directions can be repeated: writing puts the same text in place again, and removing what is
// not there succeeds.
std::optional<std::string> project_memory_set_ignored(const fs::path& root, bool ignored) {
  if (ignored) {
    return workspace::write_file_in_workspace(root, ignore_file(root), kProjectMemoryIgnoreText);
  }
  workspace::WorkspaceFile opened = workspace::open_in_workspace(root, ignore_file(root), O_PATH);
  if (opened) return workspace::remove_file_in_workspace(root, ignore_file(root));
  // A path leading out of the root is reported instead of passing for a missing file, since the
  // caller would otherwise believe the removal had been settled.
  if (opened.failure == workspace::WorkspaceOpenFailure::escapes) {
    return workspace::escapes_root_text(ignore_file(root));
  }
  return std::nullopt;  // no ignore file (or something that is not one): nothing to remove
}

// Checks run from the least known to the best known state: failed read, not an object, folder
// already named, and only then the write. A "left alone" text is an answer, not an error, and in
// those cases the file is untouched.
TerminalOutcome project_memory_point_terminal(const fs::path& root) {
  // On this system a backslash is a character of a name, so the folder text is taken as it is.
  std::string target = workspace::path_text(agent::project_memory_dir(root));
  fs::path file = agent::claude_settings_local_path(root);
  LocalSettings settings = read_local_settings(root);
  if (!settings.error.empty()) return {std::nullopt, settings.error};
  // A missing file starts from an empty object, so the key becomes its only member. A null
  // `object` is carried on and stopped by the next check.
  nlohmann::json object = settings.missing ? nlohmann::json::object() : settings.object;
  if (!object.is_object()) {
    return {"left alone: " + workspace::path_text(file) + " is not a JSON object", {}};
  }
  auto found = object.find(kAutoMemoryKey);
  // A string the user set is never replaced, even an empty one. A value of another type, such as 5
  // or null, does not count as a choice and is overwritten below.
  if (found != object.end() && found->is_string()) {
    const std::string& current = found->get_ref<const std::string&>();
    if (current == target) return {"already set", {}};
    return {"left alone: it already points at " + current, {}};
  }
  // The other settings are kept, but the whole file is written anew: nlohmann::json holds object
  // keys sorted, so the file's former key order and spacing are not.
  object[kAutoMemoryKey] = target;
  base::JsonWriter writer(base::JsonWriter::Layout::pretty);
  writer.value(object);
  std::string text = std::move(writer).take() + "\n";
  if (auto failure = workspace::write_file_in_workspace(root, file, text)) {
    return {std::nullopt, *failure};
  }
  return {"set", {}};
}

// Copies note by note and stops at the first failure. Notes copied before it stay, and a second
// run counts them as skipped. Example: with a.md, b.md and c.txt in the source and b.md already in
// the project, the result is {1, 1}.
std::optional<std::pair<std::size_t, std::size_t>> project_memory_import(
    const fs::path& root, const std::optional<fs::path>& home, std::string* error) {
  std::pair<std::size_t, std::size_t> counts{0, 0};
  if (!home) return counts;
  fs::path source = agent::claude_memory_dir(*home, root);
  base::UniqueFd source_fd(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // closedir also closes the descriptor given to fdopendir, so the stream gets a duplicate and
  // `source_fd` stays usable for the calls relative to it. A source that cannot be opened returns
  // {0, 0} before the project's folder is touched.
  DIR* listing = source_fd ? ::fdopendir(::dup(source_fd.get())) : nullptr;
  if (listing == nullptr) return counts;
  struct CloseListing {
    DIR* dir;
    ~CloseListing() { ::closedir(dir); }
  } close_listing{listing};

  fs::path folder = agent::project_memory_dir(root);
  workspace::OpenedBeneath target = workspace::open_folder_in_workspace(root, folder, true);
  if (!target.fd) {
    *error = target.error;
    return std::nullopt;
  }
  while (dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    // The comparison is case-sensitive: "a.md" is taken, "A.MD" is not.
    if (!name.ends_with(".md")) continue;
    struct stat st {};
    // Links, folders and other special files are passed over without being counted.
    if (::fstatat(source_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    // The entry may change after the check above: O_NOFOLLOW refuses a link put in its place, and
    // O_NONBLOCK keeps the open from waiting on a pipe.
    base::UniqueFd note(
        ::openat(source_fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!note) {
      *error = base::os_error_text(errno);
      return std::nullopt;
    }
    std::optional<std::string> bytes = base::read_to_end(note.get(), error);
    if (!bytes) return std::nullopt;
    // Any name already taken, a dangling link or a note written a moment ago included, is kept.
    bool existed = false;
    if (auto failure = base::write_new_file_atomic_in(target.fd.get(), name, *bytes, folder / name,
                                                      &existed)) {
      *error = *failure;
      return std::nullopt;
    }
    ++(existed ? counts.second : counts.first);
  }
  return counts;
}

// A project folder with neither notes nor index text falls through to the home folder's listing,
// even if it has skipped names. With no home folder either, the result is empty, its `dir`
// included.
agent::MemoryListing claude_memory_listing(const fs::path& root, bool project,
                                           const std::optional<fs::path>& home) {
  if (project) {
    agent::MemoryListing listing = project_memory_listing(root);
    if (!listing.files.empty() || !listing.index.empty()) return listing;
  }
  if (!home) return {};
  fs::path folder = agent::claude_memory_dir(*home, root);
  agent::MemoryListing listing = agent::list_memory_files(folder);
  listing.dir = workspace::path_text(folder);
  return listing;
}

std::string memory_listing_json(const agent::MemoryListing& listing) {
  base::JsonWriter writer;
  writer.begin_object();
  writer.key("dir").string(listing.dir);
  writer.key("index").string(listing.index);
  writer.key("files").begin_array();
  for (const agent::MemoryFile& file : listing.files) {
    writer.begin_object();
    writer.key("file").string(file.file);
    writer.key("text").string(file.text);
    writer.end_object();
  }
  writer.end_array();
  writer.key("skipped").begin_array();
  for (const std::string& name : listing.skipped) writer.string(name);
  writer.end_array();
  writer.end_object();
  return std::move(writer).take();
}

}  // namespace qor::shell
