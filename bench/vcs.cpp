// Version-control status, log and blame beside the git command line, on generated repositories in
// the system's temporary folder: 100,000 committed files in 5,000 folders (index not racy), first
// clean and then with 1,000 modified and 1,000 untracked files; 20,000 and 100,000 untracked files
// beside one committed file; the first page of histories of 1,000 and 100,000 commits; and a file
// with 500 commits for blame, and a 4,000-line file changed by 5,000 commits (40 lines each) whose
// blame walks the whole history. The rows that race git print their ratio to it ("vs_git").
// The repositories are kept between runs (QOR_BENCH_VCS_DIR names another place).

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "qor/vcs/blame.h"
#include "qor/vcs/jobs.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 5000;
constexpr int kFilesPerFolder = 20;
constexpr int kChanged = 1000;
constexpr int kBlameCommits = 500;
constexpr int kLongBlameCommits = 5000;
constexpr int kLongBlameLines = 4000;
constexpr int kLongBlameChangesPerCommit = 40;

void run(const std::string& command) {
  std::string line = command + " >/dev/null 2>&1";
  if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

fs::path bench_dir() {
  const char* chosen = std::getenv("QOR_BENCH_VCS_DIR");
  return chosen != nullptr ? fs::path(chosen) : fs::temp_directory_path() / "qor-bench-vcs";
}

std::string git_in(const fs::path& repo) {
  return "cd '" + repo.string() + "' && GIT_CONFIG_NOSYSTEM=1 GIT_OPTIONAL_LOCKS=0 git -c " +
         "user.name=Bench -c user.email=bench@example.invalid ";
}

// The big repository, made once: every file committed, then the index refreshed a second later
// so no entry is racy.
const fs::path& big_repo() {
  static const fs::path repo = [] {
    fs::path dir = bench_dir() / "big";
    if (fs::exists(dir / ".done")) return dir;
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (int d = 0; d < kFolders; ++d) {
      fs::path folder = dir / ("d" + std::to_string(d / 100)) / ("f" + std::to_string(d));
      fs::create_directories(folder);
      for (int f = 0; f < kFilesPerFolder; ++f) {
        std::ofstream(folder / ("file" + std::to_string(f) + ".txt"))
            << "folder " << d << " file " << f << "\nsome text to hash\n";
      }
    }
    run(git_in(dir) + "init -q -b main . && " + git_in(dir) + "add -A && " + git_in(dir) +
        "commit -q -m base");
    ::sleep(2);
    run(git_in(dir) + "update-index --really-refresh");
    std::ofstream(dir / ".git" / "info" / "exclude") << ".done\n";
    std::ofstream(dir / ".done") << "ok\n";
    return dir;
  }();
  return repo;
}

// Turns the big repository dirty once (and keeps it so until its folder is removed).
void make_dirty(const fs::path& repo) {
  static const bool done = [&] {
    if (fs::exists(repo / ".dirty")) return true;
    for (int i = 0; i < kChanged; ++i) {
      int d = i * (kFolders / kChanged);
      fs::path folder = repo / ("d" + std::to_string(d / 100)) / ("f" + std::to_string(d));
      std::ofstream(folder / "file0.txt", std::ios::app) << "changed\n";
      std::ofstream(folder / "new.txt") << "untracked\n";
    }
    std::ofstream(repo / ".git" / "info" / "exclude") << ".done\n.dirty\n";
    std::ofstream(repo / ".dirty") << "ok\n";
    return true;
  }();
  (void)done;
}

void clean_again(const fs::path& repo) {
  if (!fs::exists(repo / ".dirty")) return;
  run(git_in(repo) + "checkout -q -- . && " + git_in(repo) + "clean -q -f -- '*new.txt'");
  fs::remove(repo / ".dirty");
  ::sleep(2);
  run(git_in(repo) + "update-index --really-refresh");
}

// The repository bench_dir()/`name`, made by `make` into an empty folder unless an earlier run
// finished it.
template <class Make>
fs::path made_once(const std::string& name, Make make) {
  fs::path dir = bench_dir() / name;
  if (fs::exists(dir / ".git" / "done")) return dir;
  fs::remove_all(dir);
  fs::create_directories(dir);
  make(dir);
  std::ofstream(dir / ".git" / "done") << "ok\n";
  return dir;
}

// A repository in `name` made once from the fast-import stream `write` gives, its branch checked
// out.
fs::path imported_history(const std::string& name,
                          const std::function<void(std::ostream&)>& write) {
  fs::path dir = bench_dir() / name;
  if (fs::exists(dir / ".git" / "done")) return dir;
  fs::remove_all(dir);
  fs::create_directories(dir);
  run(git_in(dir) + "init -q -b main .");
  fs::path stream = dir / ".git" / "import";
  {
    std::ofstream out(stream);
    write(out);
  }
  run(git_in(dir) + "fast-import --quiet < .git/import && " + git_in(dir) + "checkout -q -f main");
  fs::remove(stream);
  std::ofstream(dir / ".git" / "done") << "ok\n";
  return dir;
}

// Commit n of a stream: `file` holding `content`, one second after the commit before.
void write_commit(std::ostream& out, int n, const std::string& message, const std::string& file,
                  const std::string& content) {
  out << "commit refs/heads/main\ncommitter Bench <bench@example.invalid> " << 1700000000 + n
      << " +0000\ndata " << message.size() << "\n"
      << message << "M 100644 inline " << file << "\ndata " << content.size() << "\n"
      << content << "\n";
}

// Commit n rewrites line n of a 500-line file.
const fs::path& blame_repo() {
  static const fs::path repo = imported_history("blame", [](std::ostream& out) {
    for (int n = 0; n < kBlameCommits; ++n) {
      std::string content;
      for (int line = 0; line < kBlameCommits; ++line) {
        content +=
            line <= n ? "line " + std::to_string(line) + " of commit " + std::to_string(line) + "\n"
                      : "line " + std::to_string(line) + "\n";
      }
      write_commit(out, n, "commit " + std::to_string(n) + "\n", "blamed.txt", content);
    }
  });
  return repo;
}

// The long history: each commit rewrites 40 lines spread over the file, and lines of the first
// commit stay, so no blame ends before it has reached the root.
const fs::path& long_blame_repo() {
  static const fs::path repo = imported_history("blame-long", [](std::ostream& out) {
    std::vector<std::string> lines;
    for (int line = 0; line < kLongBlameLines; ++line) {
      lines.push_back("line " + std::to_string(line) + " of the file\n");
    }
    for (int n = 0; n < kLongBlameCommits; ++n) {
      for (int j = 0; n > 0 && j < kLongBlameChangesPerCommit; ++j) {
        int k = 1 + (n * 7919 + j * 104729) % (kLongBlameLines - 1);
        lines[k] = "line " + std::to_string(k) + " changed in " + std::to_string(n) + "\n";
      }
      std::string content;
      for (const std::string& line : lines) content += line;
      write_commit(out, n, "change " + std::to_string(n) + "\n", "big.txt", content);
    }
  });
  return repo;
}

// A history of `commits` commits, one a second, made by one fast-import stream.
fs::path history_repo(int commits) {
  return imported_history("history-" + std::to_string(commits), [commits](std::ostream& out) {
    for (int n = 0; n < commits; ++n) {
      std::string message = "commit " + std::to_string(n) + "\n";
      out << "commit refs/heads/main\ncommitter Bench <bench@example.invalid> " << 1600000000 + n
          << " +0000\ndata " << message.size() << "\n"
          << message;
      if (n == 0) out << "M 100644 inline a.txt\ndata 2\na\n";
      out << "\n";
    }
  });
}

// One committed file and `files` untracked ones in 100 folders.
// `files` untracked files in 100 folders; with `ignore_file`, under a .gitignore of the common
// kinds of pattern that ignores one file in ten.
fs::path untracked_repo(int files, bool ignore_file = false) {
  std::string name =
      std::string(ignore_file ? "untracked-ignoring-" : "untracked-") + std::to_string(files);
  return made_once(name, [files, ignore_file](const fs::path& dir) {
    std::ofstream(dir / "tracked.txt") << "tracked\n";
    if (ignore_file) {
      std::ofstream(dir / ".gitignore")
          << "*.o\n*.a\n*.so\n*.py[cod]\n*~\n.*.swp\n/build/\n/dist\nnode_modules/\n"
             "doc/*.html\n**/cache\nout-*\n!keep.o\n*.log\n/tags\n.DS_Store\n";
    }
    run(git_in(dir) + "init -q -b main . && " + git_in(dir) + "add tracked.txt && " + git_in(dir) +
        "commit -q -m base");
    for (int i = 0; i < files; ++i) {
      fs::path folder = dir / ("u" + std::to_string(i % 100));
      if (i < 100) fs::create_directories(folder);
      const char* extension = ignore_file && i % 10 == 0 ? ".log" : ".txt";
      std::ofstream(folder / ("new" + std::to_string(i) + extension)) << i << "\n";
    }
    ::sleep(2);
    run(git_in(dir) + "update-index --really-refresh");
  });
}

// The mean seconds of `runs` runs of the git command line `command` in `repo`.
double git_seconds(const fs::path& repo, const std::string& command, int runs) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) run(git_in(repo) + command);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

// Times `job` as the benchmark's own row, then the git command beside it in the same run.
template <class Job>
void race_git(benchmark::State& state, const fs::path& repo, const std::string& command, Job job) {
  auto start = std::chrono::steady_clock::now();
  std::int64_t rounds = 0;
  for (auto _ : state) {
    if (std::string error = job(); !error.empty()) state.SkipWithError(error.c_str());
    ++rounds;
  }
  double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                static_cast<double>(std::max<std::int64_t>(rounds, 1));
  double git =
      git_seconds(repo, command, static_cast<int>(std::clamp<std::int64_t>(rounds, 3, 50)));
  state.counters["git_ms"] = git * 1000;
  state.counters["vs_git"] = ours / git;
}

void BM_LogFirstPage(benchmark::State& state) {
  const fs::path repo = history_repo(static_cast<int>(state.range(0)));
  race_git(state, repo, "log -n 20 --format=%H%x09%s%x09%an%x09%ct", [&] {
    auto log = qor::vcs::vcs_log_walk(repo.string(), 20);
    return log ? std::string() : log.error();
  });
}

void BM_StatusUntracked(benchmark::State& state) {
  const fs::path repo = untracked_repo(static_cast<int>(state.range(0)), state.range(1) != 0);
  std::size_t entries = 0;
  race_git(state, repo, "status --porcelain -uall", [&] {
    auto status = qor::vcs::vcs_status_scan(repo.string());
    entries = status ? status.value().size() : 0;
    return status ? std::string() : status.error();
  });
  state.counters["entries"] = static_cast<double>(entries);
}

void status_fast(benchmark::State& state, bool dirty) {
  const fs::path& repo = big_repo();
  dirty ? make_dirty(repo) : clean_again(repo);
  std::size_t entries = 0;
  for (auto _ : state) {
    auto result = qor::vcs::vcs_status_scan(repo.string());
    if (!result) state.SkipWithError(result.error().c_str());
    entries = result ? result.value().size() : 0;
  }
  state.counters["entries"] = static_cast<double>(entries);
}

void status_plain(benchmark::State& state, bool dirty) {
  const fs::path& repo = big_repo();
  dirty ? make_dirty(repo) : clean_again(repo);
  for (auto _ : state) {
    auto result = qor::vcs::vcs_status_scan_plain(repo.string());
    if (!result) state.SkipWithError(result.error().c_str());
  }
}

void status_git(benchmark::State& state, bool dirty) {
  const fs::path& repo = big_repo();
  dirty ? make_dirty(repo) : clean_again(repo);
  for (auto _ : state) run(git_in(repo) + "status --porcelain -uall");
}

void BM_StatusCleanVcs(benchmark::State& s) { status_fast(s, false); }
void BM_StatusCleanPlainLibgit2(benchmark::State& s) { status_plain(s, false); }
void BM_StatusCleanGit(benchmark::State& s) { status_git(s, false); }
void BM_StatusDirtyVcs(benchmark::State& s) { status_fast(s, true); }
void BM_StatusDirtyPlainLibgit2(benchmark::State& s) { status_plain(s, true); }
void BM_StatusDirtyGit(benchmark::State& s) { status_git(s, true); }

void BM_BlameVcs(benchmark::State& state) {
  std::string file = (blame_repo() / "blamed.txt").string();
  for (auto _ : state) {
    auto lines = qor::vcs::vcs_blame_lines(file, blame_repo().string());
    if (!lines) state.SkipWithError(lines.error().c_str());
  }
}

void BM_BlameGit(benchmark::State& state) {
  const fs::path& repo = blame_repo();
  for (auto _ : state) run(git_in(repo) + "blame --porcelain blamed.txt");
}

// The whole blame of the long history, its first lines streamed, beside git's own.
void BM_BlameLongHistory(benchmark::State& state) {
  const fs::path& repo = long_blame_repo();
  std::string file = (repo / "big.txt").string();
  race_git(state, repo, "blame --incremental HEAD -- big.txt", [&file, &repo]() -> std::string {
    auto lines = qor::vcs::vcs_blame_streamed(
        file, repo.string(),
        [](const std::vector<qor::vcs::VcsBlameLine>& found) { benchmark::DoNotOptimize(found); },
        nullptr);
    if (!lines) return lines.error();
    return lines.value().size() == kLongBlameLines ? "" : "the blame missed lines";
  });
}

BENCHMARK(BM_StatusCleanVcs)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StatusCleanPlainLibgit2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StatusCleanGit)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StatusDirtyVcs)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StatusDirtyPlainLibgit2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StatusDirtyGit)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LogFirstPage)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusUntracked)
    ->ArgsProduct({{20000, 100000}, {0, 1}})
    ->ArgNames({"files", "ignore_file"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlameVcs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlameLongHistory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BlameGit)->Unit(benchmark::kMillisecond);

}  // namespace
