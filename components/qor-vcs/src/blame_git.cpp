/*
 * Runs `git blame --incremental` as a child process and turns its output into records while it is
 * still running. spawn_options ties git to the repository libgit2 opened; blame_with_git then
 * polls both output pipes, feeds stdout to the reader, hands each finished batch to the sink and
 * sorts the whole at the end. A BlameStop can end the run from another thread: its mutex guards
 * the stopped flag and the child pointer, which BlameStopWatch sets for the length of the run.
 */
#include "blame_git.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "blame_incremental.h"
#include "qor/base/process.h"

namespace qor::vcs {

// Must be declared after the child it watches: it is then destroyed first, and the pointer is
// cleared while the child still exists.
class BlameStopWatch {
 public:
  // Lets `stop` kill `child` from now on; kills it at once when the blame was already stopped.
  BlameStopWatch(BlameStop* stop, base::ChildProcess* child) : stop_(stop) {
    if (stop_ == nullptr) return;
    std::lock_guard lock(stop_->mutex_);
    // Flag and pointer are handled under one lock, so no stop is lost: one that came earlier is
    // seen here, and a later one finds child_ and kills it itself.
    if (stop_->stopped_) {
      (void)child->kill();
    } else {
      stop_->child_ = child;
    }
  }
  ~BlameStopWatch() {
    if (stop_ == nullptr) return;
    // Waits for a stop() that is in the middle of its kill, so the child cannot be destroyed under
    // it.
    std::lock_guard lock(stop_->mutex_);
    stop_->child_ = nullptr;
  }
  BlameStopWatch(const BlameStopWatch&) = delete;
  BlameStopWatch& operator=(const BlameStopWatch&) = delete;

 private:
  BlameStop* stop_;
};

void BlameStop::stop() {
  std::lock_guard lock(mutex_);
  // Set even when no child is registered, so that a blame which starts its child later still finds
  // it.
  stopped_ = true;
  if (child_ != nullptr) (void)child_->kill();
}

bool BlameStop::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

namespace {

using Result = base::Outcome<std::vector<VcsBlameLine>>;

// A threshold for taking more, not an exact size: a piece is added whole while the text is shorter
// than this, so it can reach 4095 + 65536 bytes.
constexpr std::size_t kComplaintLimit = 4096;

// Settings that would have git start a program the repository names, or read a file it names,
// or reach the network; and the indent heuristic, which `git blame` uses by default.
const char* const kGuards[] = {
    "core.fsmonitor=false",
    "core.hooksPath=/dev/null",
    "core.pager=cat",
    "diff.external=",
    "blame.ignoreRevsFile=",
    "protocol.allow=never",
    "diff.indentHeuristic=true",
};

// Variables that would point git at another repository, index or configuration than libgit2's.
const char* const kRedirects[] = {
    "GIT_DIR",          "GIT_WORK_TREE",        "GIT_INDEX_FILE",
    "GIT_COMMON_DIR",   "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_NAMESPACE",    "GIT_CONFIG",           "GIT_CONFIG_PARAMETERS",
    "GIT_CONFIG_COUNT", "GIT_EXTERNAL_DIFF",    "GIT_CEILING_DIRECTORIES",
};

base::SpawnOptions spawn_options(const GitBlameRequest& request) {
  base::SpawnOptions options;
  options.program = request.git.string();
  const char* workdir = git_repository_workdir(request.repository);
  options.args = {"--no-pager", std::string("--git-dir=") + git_repository_path(request.repository),
                  std::string("--work-tree=") + (workdir != nullptr ? workdir : "")};
  // Git accepts "-c" pairs only before the subcommand, and they take precedence over its
  // configuration files.
  for (const char* guard : kGuards) {
    options.args.push_back("-c");
    options.args.push_back(guard);
  }
  for (const char* arg : {"blame", "--incremental", "--no-textconv"}) options.args.push_back(arg);
  options.args.push_back(request.head);
  // Ends the options and revisions, so a path such as "-x" is read as a path.
  options.args.push_back("--");
  options.args.push_back(request.path);
  if (workdir != nullptr) options.cwd = workdir;
  for (const char* name : kRedirects) options.env_changes.emplace_back(name, std::nullopt);
  options.env_changes.emplace_back("GIT_TERMINAL_PROMPT", "0");
  options.env_changes.emplace_back("GIT_OPTIONAL_LOCKS", "0");
  // Keeps git's messages untranslated; first_line relies on the English "fatal: ".
  options.env_changes.emplace_back("LC_ALL", "C");
  options.stdin_mode = base::Stdio::kNull;
  return options;
}

// Reads a piece of `fd` into `into`; false at its end or on an error.
bool read_some(int fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt the read before any byte arrives; that is not the end of the pipe, so
    // it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into.assign(buffer, static_cast<std::size_t>(n));
    return true;
  }
}

// "fatal: no such path\nmore" becomes "no such path"; text without a newline is kept whole.
std::string first_line(std::string text) {
  text = text.substr(0, text.find('\n'));
  if (text.starts_with("fatal: ")) text.erase(0, 7);
  return text;
}

}  // namespace

Result blame_with_git(const GitBlameRequest& request, const BlameSink& sink, BlameStop* stop) {
  std::string error;
  auto child = base::ChildProcess::spawn(spawn_options(request), &error);
  if (!child) return Result::failure(error);
  BlameStopWatch watch(stop, child.get());

  IncrementalBlameReader reader;
  bool readable = true;
  std::vector<VcsBlameLine> lines;
  std::vector<VcsBlameLine> found;
  std::string complaint;
  std::string piece;
  // Both pipes are watched together, because git would block on a full stderr pipe while only
  // stdout was being read. poll skips entries with a negative descriptor, so setting fd to -1
  // retires a pipe, and the loop ends when both are retired.
  pollfd fds[2] = {{child->stdout_pipe().get(), POLLIN, 0},
                   {child->stderr_pipe().get(), POLLIN, 0}};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event leads to a read, not just POLLIN: a hang-up may come alone, and only the read then
    // finds the end and retires the pipe.
    if (fds[1].revents != 0) {
      if (!read_some(fds[1].fd, piece)) {
        fds[1].fd = -1;
      } else if (complaint.size() < kComplaintLimit) {
        complaint += piece;
      }
    }
    if (fds[0].revents != 0) {
      if (!read_some(fds[0].fd, piece)) {
        fds[0].fd = -1;
        continue;
      }
      found.clear();
      // After the first unreadable line the reader is not fed again, but the pipe is drained until
      // git closes it.
      readable = readable && reader.feed(piece, found);
      if (found.empty()) continue;
      if (sink) sink(found);
      lines.insert(lines.end(), found.begin(), found.end());
    }
  }
  base::ExitStatus status = child->wait();
  // Asked before the exit status: a killed child also counts as unsuccessful and would be reported
  // as a failure of git.
  if (stop != nullptr && stop->stopped()) return Result::failure("stopped");
  if (!status.success()) {
    std::string said = first_line(complaint);
    return Result::failure(said.empty() ? "git blame ended with " + status.describe() : said);
  }
  // A successful exit is not enough: the output must also have ended between two entries, with no
  // partial line left over.
  if (!readable || !reader.complete()) return Result::failure("git blame's answer cannot be read");
  // Git reports ranges in the order it settles them, so a later part of the file can come first.
  std::sort(lines.begin(), lines.end(),
            [](const VcsBlameLine& a, const VcsBlameLine& b) { return a.line < b.line; });
  return Result::success(std::move(lines));
}

}  // namespace qor::vcs
