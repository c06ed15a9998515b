#pragma once

// The blocking jobs behind the mirror commands: each loads what it needs (mirrors.json, the
// destination's manifest), does its work and gives the answer as JSON text, or throws
// CommandError with the command's sentence.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qor/mirror/notes.h"

namespace qor::shell::mirror_jobs {

std::string status(const std::string& root);
std::string enable(const std::string& root, const std::optional<std::string>& dest);
std::string preview(const std::string& root, const std::optional<std::string>& dest);
std::string refresh(const std::string& root);
std::string disable(const std::string& root, bool remove);
std::string file(const std::string& root, const std::string& path);
std::string prepare(const std::string& root, const std::vector<std::string>& rels);
std::string open_culvex();
std::string culvex_page();
std::string sync_roots();
std::string destination(const std::string& root, const std::string& sync_root);
std::string session_note(const std::string& root, const mirror::SessionNoteInput& note);
std::string pull_preview(const std::string& root);
std::string pull_read(const std::string& root, const std::string& rel);

// Where the mirror keeps its records and manifests.
std::filesystem::path app_data();

}  // namespace qor::shell::mirror_jobs
