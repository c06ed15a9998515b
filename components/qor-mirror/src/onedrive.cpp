/*
 * Finds OneDrive folders on this machine and tells whether a copy in one has been uploaded.
 * Candidates come from environment variables, then from the CloudStorage folder under the home
 * folder, then from folder names in the home folder itself. They all pass through add_candidate,
 * which drops what is not a directory and what was found before, so the first source to name a
 * folder settles its confidence. The environment and the placeholder probe are passed in as
 * functions.
 */
#include "qor/mirror/onedrive.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "qor/base/text_case.h"
#include "qor/base/utf8.h"

namespace qor::mirror {

namespace fs = std::filesystem;

namespace {

// The keys hold the path texts already taken and grow in step with roots.
struct Found {
  std::vector<SyncRoot> roots;
  std::vector<std::string> keys;
};

void add_candidate(Found& found, const std::string& path, SyncRootConfidence confidence,
                   std::string source) {
  std::error_code ec;
  // A path that is missing or cannot be looked at is passed over without an error, so a stale
  // variable does no harm.
  if (!fs::is_directory(fs::path(path), ec)) return;
  // Letter case is part of a name on this system: two folders that differ only in case are two.
  std::string key = base::utf8_decode_lossy(path);
  if (std::find(found.keys.begin(), found.keys.end(), key) != found.keys.end()) return;
  found.keys.push_back(key);
  found.roots.push_back({key, mirror_onedrive_label(path), confidence, std::move(source)});
}

}  // namespace

// An unset variable gives nullopt and one set to nothing gives an empty string. The value is
// copied because a later change of the environment can invalidate getenv's pointer.
EnvReader process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::vector<SyncRoot> mirror_find_onedrive(const EnvReader& env) {
  Found found;
  // The order matters because the general variable can name the same folder as a specific one. If
  // OneDriveConsumer and OneDrive both hold the same path, it is listed once, as personal.
  const std::pair<const char*, SyncRootConfidence> variables[] = {
      {"OneDriveCommercial", SyncRootConfidence::commercial},
      {"OneDriveConsumer", SyncRootConfidence::personal},
      {"OneDrive", SyncRootConfidence::commercial},
  };
  for (const auto& [name, confidence] : variables) {
    std::optional<std::string> value = env(name);
    if (!value || value->empty() || !base::utf8_valid(*value)) continue;
    add_candidate(found, *value, confidence, "%" + std::string(name) + "%");
  }
  std::optional<std::string> home;
  // The first variable with a usable value wins; USERPROFILE counts only when HOME is unset, empty
  // or not valid UTF-8.
  for (const char* name : {"HOME", "USERPROFILE"}) {
    std::optional<std::string> value = env(name);
    if (value && !value->empty() && base::utf8_valid(*value)) {
      home = value;
      break;
    }
  }
  if (!home) return found.roots;

  std::error_code ec;
  fs::path cloud = fs::path(*home) / "Library" / "CloudStorage";
  // With the error_code forms a missing or unreadable folder does not throw: the loop does not
  // start, or ends at the entry that failed.
  for (fs::directory_iterator it(cloud, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::string name = base::utf8_decode_lossy(it->path().filename().string());
    if (!name.starts_with("OneDrive")) continue;
    add_candidate(found, it->path().string(),
                  name.find("Personal") != std::string::npos ? SyncRootConfidence::personal
                                                             : SyncRootConfidence::commercial,
                  "~/Library/CloudStorage");
  }
  // Directory order is arbitrary, so the guesses are gathered and sorted before they are added,
  // which gives the same order on each run.
  std::vector<fs::path> guessed;
  ec.clear();
  for (fs::directory_iterator it(fs::path(*home), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (base::utf8_decode_lossy(it->path().filename().string()).starts_with("OneDrive")) {
      guessed.push_back(it->path());
    }
  }
  std::sort(guessed.begin(), guessed.end());
  for (const fs::path& path : guessed) {
    add_candidate(found, path.string(), SyncRootConfidence::guessed, "$HOME");
  }
  return found.roots;
}

// Takes what follows the dash in the folder's name: "OneDrive - Team" and "OneDrive-Team" both
// give the product name, a long dash and "Team". A name without a dash, or with nothing after it,
// is returned unchanged.
std::string mirror_onedrive_label(std::string_view path) {
  fs::path p{std::string(path)};
  std::string name = base::utf8_decode_lossy(p.filename().string());
  // A path that ends in a slash has no last name, so the whole path is used instead.
  if (name.empty()) name = base::utf8_decode_lossy(path);
  std::string_view view = name;
  std::string_view rest;
  if (std::size_t at = view.find(" - "); at != std::string_view::npos) {
    rest = view.substr(at + 3);
  } else if (std::size_t dash = view.find('-'); dash != std::string_view::npos) {
    rest = view.substr(dash + 1);
  } else {
    return name;
  }
  rest = base::utf8_trim(rest);
  if (rest.empty()) return name;
  return "OneDrive \xe2\x80\x94 " + std::string(rest);
}

// Gives every path the same default state without looking at the disk.
PlaceholderProbe default_placeholder_probe() {
  return [](const std::string&, bool) { return CloudFileState{}; };
}

// True and false are firm answers, nullopt means it cannot be told. The parent is asked first
// because a plain file counts as not uploaded only inside a folder that is itself a placeholder;
// anywhere else, being a plain file says nothing about an upload.
std::optional<bool> mirror_uploaded_state(const std::string& copy, const PlaceholderProbe& probe) {
  fs::path parent = fs::path(copy).parent_path();
  if (parent.empty()) return std::nullopt;
  if (probe(parent.string(), true).kind != CloudFileState::Kind::placeholder) return std::nullopt;
  CloudFileState state = probe(copy, false);
  switch (state.kind) {
    case CloudFileState::Kind::not_cloud_file:
      return false;
    case CloudFileState::Kind::placeholder:
      return state.in_sync;
    case CloudFileState::Kind::undetermined:
      break;
  }
  return std::nullopt;
}

}  // namespace qor::mirror
