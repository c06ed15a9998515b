/*
 * Writes the version-control records as JSON text, one function for each kind of result. Each
 * function fills a JsonWriter of its own in the order of its input and moves the finished text out
 * with take, so no state is shared between calls. The key literals are the format readers depend
 * on; renaming a field does not change them.
 */
#include "qor/base/json_writer.h"
#include "qor/vcs/records.h"

namespace qor::vcs {
namespace {

using base::JsonWriter;

// The char has no NUL after it, so the view is given its length of 1 explicitly.
void letter(JsonWriter& w, const std::optional<char>& value) {
  if (value) {
    w.string(std::string_view(&*value, 1));
  } else {
    w.null();
  }
}

}  // namespace

// Both status keys are written for each entry: staged 'M' with no unstaged change gives "M" and
// null, not a missing key.
std::string status_json(const std::vector<VcsStatusEntry>& entries) {
  JsonWriter w;
  w.begin_array();
  for (const VcsStatusEntry& e : entries) {
    w.begin_object().key("path").string(e.path).key("stagedStatus");
    letter(w, e.staged_status);
    w.key("unstagedStatus");
    letter(w, e.unstaged_status);
    w.end_object();
  }
  w.end_array();
  return std::move(w).take();
}

std::string log_json(const std::vector<VcsCommitEntry>& commits) {
  JsonWriter w;
  w.begin_array();
  for (const VcsCommitEntry& c : commits) {
    w.begin_object().key("hash").string(c.hash).key("shortHash").string(c.short_hash);
    w.key("message").string(c.message).key("author").string(c.author);
    w.key("timestamp").number(c.timestamp);
    // Unlike the null values elsewhere, this key is left out entirely when the history does not
    // stop at the commit.
    if (c.history_stop) w.key("historyStop").string(*c.history_stop);
    w.end_object();
  }
  w.end_array();
  return std::move(w).take();
}

std::string branch_json(const VcsBranchInfo& branch) {
  JsonWriter w;
  w.begin_object().key("name").string(branch.name).key("upstream");
  // A null upstream does not prove that the counts are zero: fill_upstream leaves the name unset
  // when it is not valid UTF-8, yet can still fill in ahead and behind.
  if (branch.upstream) {
    w.string(*branch.upstream);
  } else {
    w.null();
  }
  w.key("ahead").number(branch.ahead).key("behind").number(branch.behind).end_object();
  return std::move(w).take();
}

std::string diff_hunks_to_json(const std::vector<DiffHunk>& hunks) {
  JsonWriter w;
  w.begin_array();
  for (const DiffHunk& h : hunks) {
    w.begin_object().key("header").string(h.header).key("lines").begin_array();
    for (const DiffLine& line : h.lines) {
      w.begin_object().key("content").string(line.content).key("kind").string(line.kind);
      w.end_object();
    }
    w.end_array();
    w.key("oldStart").number(h.old_start).key("oldLines").number(h.old_lines);
    w.key("newStart").number(h.new_start).key("newLines").number(h.new_lines).end_object();
  }
  w.end_array();
  return std::move(w).take();
}

std::string blame_json(const std::vector<VcsBlameLine>& lines) {
  JsonWriter w;
  w.begin_array();
  for (const VcsBlameLine& l : lines) {
    w.begin_object().key("line").number(l.line).key("commit").string(l.commit);
    w.key("author").string(l.author).key("timestamp").number(l.timestamp);
    w.key("summary").string(l.summary).end_object();
  }
  w.end_array();
  return std::move(w).take();
}

}  // namespace qor::vcs
