/*
 * Walks commits from newest to oldest without loading the whole history. push seeds the queue, and
 * each next takes one commit off, queues its unseen parents through reach and returns it. seen_
 * keeps an id from being queued twice, and the queue holds ids and times rather than open commit
 * handles.
 */
#include "log_walk.h"

#include <cstring>
#include <fstream>

#include "qor/vcs/error_text.h"

namespace qor::vcs {
namespace {

// Seven digits and the closing NUL; git_oid_tostr cuts the id to the buffer's size.
std::string short_hex(const git_oid* id) {
  char text[8];
  git_oid_tostr(text, sizeof text, id);
  return text;
}

}  // namespace

std::size_t OidHash::operator()(const git_oid& id) const {
  std::size_t hash;
  std::memcpy(&hash, id.id, sizeof hash);  // object ids are already uniformly spread
  return hash;
}

LogWalk::LogWalk(git_repository* repository, OidSet shallow)
    : repository_(repository), shallow_(std::move(shallow)) {}

bool LogWalk::push(const git_oid& start, std::string& error) {
  if (!seen_.insert(start).second) return true;
  return reach(start, error);
}

bool LogWalk::reach(const git_oid& id, std::string& error) {
  git_commit* raw = nullptr;
  int code = git_commit_lookup(&raw, repository_, &id);
  if (code != 0) {
    error = git_error_text(code);
    return false;
  }
  Commit commit(raw);
  // The commit is read now because its time decides its place. reached_ breaks ties: of two
  // commits with equal times, the one queued first comes out first.
  queue_.push(Queued{git_commit_time(raw), reached_++, id});
  return true;
}

std::optional<LogWalk::Step> LogWalk::next() {
  git_oid id;
  git_commit* raw = nullptr;
  for (;;) {
    if (queue_.empty()) return std::nullopt;
    id = queue_.top().id;
    queue_.pop();
    // Read when it was queued, so this lookup is answered from the library's cache.
    if (git_commit_lookup(&raw, repository_, &id) == 0) break;
    git_error_clear();
  }
  Step step{Commit(raw), std::nullopt};
  // Returning before the parents are looked at keeps a shallow boundary from being reported as a
  // broken history.
  if (shallow_.count(id) != 0) return step;
  unsigned parents = git_commit_parentcount(raw);
  for (unsigned i = 0; i < parents; ++i) {
    const git_oid* parent = git_commit_parent_id(raw, i);
    if (parent == nullptr || !seen_.insert(*parent).second) continue;
    std::string error;
    // reach must stay on the left: once stop is set, the other order would skip it and lose the
    // remaining parents. Only the first unreadable parent is described, and only at the commit
    // that reaches it first, since seen_ keeps its id.
    if (!reach(*parent, error) && !step.stop) {
      step.stop = "The history below this commit stops here: its parent " + short_hex(parent) +
                  " cannot be read (" + error + ").";
    }
  }
  return step;
}

OidSet shallow_commits(git_repository* repository) {
  OidSet shallow;
  // The name is appended directly, which relies on the repository path ending in a slash. If the
  // file cannot be opened, the loop reads nothing and the set stays empty.
  std::ifstream file(std::string(git_repository_path(repository)) + "shallow");
  std::string line;
  while (std::getline(file, line)) {
    git_oid id;
    if (line.size() == GIT_OID_HEXSZ && git_oid_fromstr(&id, line.c_str()) == 0) {
      shallow.insert(id);
    }
  }
  return shallow;
}

}  // namespace qor::vcs
