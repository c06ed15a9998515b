#pragma once

// mirrors.json: the list of every project's mirror record. Loading never fails the caller;
// every change is a load-change-save under the flock of mirrors.json.lock, so two commands that
// change different records at the same time both keep their change.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qor/mirror/records.h"

namespace qor::mirror {

// Receives the store's warnings (logged under "state" by the shell).
using StoreWarning = std::function<void(const std::string& message)>;

// A missing file is the empty list without a word; an unreadable or invalid one the empty list
// after one warning.
std::vector<MirrorConfig> mirror_config_load(const std::filesystem::path& file,
                                             const StoreWarning& warn);

// Writes the whole list (temporary sibling, fsync, rename). Gives the error sentence.
std::optional<std::string> mirror_config_save(const std::filesystem::path& file,
                                              const std::vector<MirrorConfig>& list);

// Loads the list afresh while holding the lock, lets `change` edit it and saves it. `change`
// answers false to save nothing. Gives the lock's or the writer's error sentence.
std::optional<std::string> mirror_config_update(
    const std::filesystem::path& file, const StoreWarning& warn,
    const std::function<bool(std::vector<MirrorConfig>&)>& change);

}  // namespace qor::mirror
