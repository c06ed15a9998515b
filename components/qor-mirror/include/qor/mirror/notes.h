#pragma once

// Session notes: a short Markdown note per agent session, written into the mirror's _sessions
// folder with links into the mirrored tree beside it.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/outcome.h"
#include "qor/mirror/manifest.h"

namespace qor::mirror {

struct SessionNoteInput {
  std::string date;
  std::string id;
  std::string title;
  std::string summary;
  std::vector<std::string> files;
  std::vector<std::string> decisions;
};

// Keeps "-", ASCII digits and letters, at most `limit` of them.
std::string mirror_session_id_clean(std::string_view text, std::size_t limit);

// The note's exact bytes (ids already cleaned).
std::string mirror_session_note_text(const SessionNoteInput& note, std::string_view date,
                                     std::string_view id);

// Writes the note into dest/_sessions (created as needed, no link followed below dest) and
// records it in `manifest`. Gives the note's path, or "a session note needs a date and an id" or
// the system's error text.
base::Outcome<std::string> mirror_write_session_note(const std::filesystem::path& dest,
                                                     const SessionNoteInput& note,
                                                     MirrorManifest& manifest);

}  // namespace qor::mirror
