/*
 * Writes one Markdown note about a session into the sessions folder of a mirror. Date and id are
 * cleaned and form the file name, a file of that name which the manifest does not list is refused,
 * and the note's name joins the manifest in memory after the write; saving the manifest is left to
 * the caller.
 */
#include "qor/mirror/notes.h"

#include "qor/base/utf8.h"
#include "qor/mirror/dest_tree.h"
#include "qor/mirror/policy.h"

namespace qor::mirror {

// Keeps only ASCII letters, digits and hyphens, so no slash or dot can reach a file name: "../a_b"
// becomes "ab". The limit counts the characters kept, not those read.
std::string mirror_session_id_clean(std::string_view text, std::size_t limit) {
  std::string out;
  for (char c : text) {
    if (out.size() >= limit) break;
    if (c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      out.push_back(c);
    }
  }
  return out;
}

// Empty parts are left out together with their headings, and an empty title becomes "Session".
std::string mirror_session_note_text(const SessionNoteInput& note, std::string_view date,
                                     std::string_view id) {
  std::string out = "# " + (note.title.empty() ? std::string("Session") : note.title) + "\n\n";
  // The two spaces before the line break are a Markdown hard break; without them date and session
  // would flow into one line.
  out += "Date: " + std::string(date) + "  \nSession: " + std::string(id) + "\n\n";
  if (!note.summary.empty()) out += note.summary + "\n\n";
  if (!note.decisions.empty()) {
    out += "## Decisions\n\n";
    for (const std::string& d : note.decisions) out += "- " + d + "\n";
    out += "\n";
  }
  if (!note.files.empty()) {
    out += "## Files touched\n\n";
    // The note lies in the sessions folder, so the link first climbs out of it to reach the
    // mirrored file.
    for (const std::string& f : note.files) out += "- [" + f + "](../" + f + ")\n";
    out += "\n";
  }
  out +=
      "---\n\nThis note links into the mirrored tree beside it. That tree is the project's\n"
      "*current* state, not its state during this conversation \xe2\x80\x94 see ADR-0009.\n";
  return out;
}

base::Outcome<std::string> mirror_write_session_note(const std::filesystem::path& dest,
                                                     const SessionNoteInput& note,
                                                     MirrorManifest& manifest) {
  using R = base::Outcome<std::string>;
  std::string date = mirror_session_id_clean(note.date, 32);
  std::string id = mirror_session_id_clean(note.id, 32);
  // Tested after the cleaning, so a date such as "///" counts as empty too.
  if (date.empty() || id.empty()) return R::failure("a session note needs a date and an id");
  base::Outcome<DestTree> tree = DestTree::open(dest, true);
  if (!tree) return R::failure(tree.error());
  std::string name = date + "-" + id + ".md";
  std::string rel = std::string(kSessionsFolder) + "/" + name;
  // Only the mirror's own notes are rewritten; a file of that name that someone else put there
  // stays as it is.
  if (manifest.notes.count(name) == 0 && tree.value().stat(rel)) {
    return R::failure(std::string(kNotOurs) + ": " + rel);
  }
  if (auto failed = tree.value().write(rel, mirror_session_note_text(note, date, id))) {
    return R::failure(*failed);
  }
  // Added only after the write succeeded; otherwise a later call could take someone else's file of
  // that name for the mirror's own.
  manifest.notes.insert(name);
  return R::success(base::utf8_decode_lossy((dest / kSessionsFolder / name).string()));
}

}  // namespace qor::mirror
