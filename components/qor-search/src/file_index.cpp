/*
 * Answers fuzzy file-name queries from an in-memory set of paths relative to one folder. A build
 * takes a new generation number, walks the folder on a detached thread into a private set, and
 * swaps that set in under the write lock if its number is still the current one. Batches of
 * changed paths then patch the live set in place, while queries and counts read it under the
 * shared lock. Copies of an index point at the same shared state, which is how the worker thread
 * can outlive the object that started it.
 */
#include "qor/search/file_index.h"

#include <pthread.h>
#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

#include "path_set.h"
#include "qor/base/text_case.h"
#include "qor/search/walker.h"
#include "text.h"

namespace qor::search {
namespace {

// Linux keeps thread names to 15 characters.
constexpr char kIndexerThreadName[] = "qor-search-idx";

// Takes a point off for each three characters from the last matched one to the end: with s = 17, a
// match ending at j = 1 of n = 6 loses 5 / 3 = 1 and gives 16. The floor of 0 keeps a late tail
// from turning a match negative.
std::int64_t finish_score(std::int64_t s, std::size_t n, std::size_t j) {
  std::int64_t score = s - static_cast<std::int64_t>((n - j) / 3);
  return score < 0 ? 0 : score;
}

// Scores characters read through `at(j)` (already lower-cased), n of them.
template <class At>
std::optional<std::int64_t> score_chars(const std::u32string& q, std::size_t n, At&& at) {
  // Greedy: each query character takes its earliest place after the previous one, without looking
  // for a better run later. "ab" on "ab" gives 0 + 5 + 1 = 6, then 6 + 10 + 1 = 17; on "a/ab" it
  // pairs the first "a" with the last "b" and gives 7. `q` must not be empty, since q[i] is read
  // before `i` is compared with `m`.
  std::size_t i = 0;
  std::int64_t s = 0;
  bool has_previous = false;
  std::size_t previous = 0;
  const std::size_t m = q.size();
  char32_t before = 0;
  for (std::size_t j = 0; j < n; before = at(j), ++j) {
    if (at(j) != q[i]) continue;
    std::int64_t t = s;
    if (has_previous && previous + 1 == j) t += 10;
    if (j == 0 || before == U'/' || before == U'_') t += 5;
    s = t + 1;
    if (++i == m) return finish_score(s, n, j);
    has_previous = true;
    previous = j;
  }
  return std::nullopt;
}

}  // namespace

std::u32string lower_query(std::string_view query) { return lower_code_points(query); }

// `query` must already be lowered by lower_query, as only the path is lowered here. An empty query
// scores 0 on any path; no value means that the characters do not all occur in order.
std::optional<std::int64_t> score_path(const std::u32string& query, std::string_view path) {
  if (query.empty()) return 0;
  bool ascii = true;
  for (char c : path) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    // ASCII lower-cases byte for byte, so the path is scored where it lies.
    if (path.empty()) return std::nullopt;
    return score_chars(query, path.size(), [&](std::size_t j) {
      return static_cast<char32_t>(base::ascii_lower(path[j]));
    });
  }
  std::u32string lowered = lower_code_points(path);
  if (lowered.empty()) return std::nullopt;
  return score_chars(query, lowered.size(), [&](std::size_t j) { return lowered[j]; });
}

std::optional<std::string_view> relative_below(std::string_view folder, std::string_view path) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  // A shared prefix is not enough: for "/a/b" the path "/a/bc" leaves "c", which the slash check
  // below refuses. The root "/" is exempt because its own slash is already cut off. The result is
  // a view into `path`.
  if (path.size() <= folder.size() || path.substr(0, folder.size()) != folder) return std::nullopt;
  std::string_view rest = path.substr(folder.size());
  if (folder != "/") {
    if (rest.front() != '/') return std::nullopt;
  }
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return std::nullopt;
  return rest;
}

FileNameIndex::Shared::Shared() : files(std::make_unique<PathSet>()) {}
FileNameIndex::Shared::~Shared() = default;

FileNameIndex::FileNameIndex() : shared_(std::make_shared<Shared>()) {}

std::uint64_t FileNameIndex::begin_build(const std::string& folder) {
  std::unique_lock lock(shared_->lock);
  shared_->open_folder = folder;
  shared_->indexing.store(true);
  // Raised under the same lock as the folder change, so an earlier build fails its generation
  // check from here on.
  return ++shared_->generation;
}

bool FileNameIndex::start_build(const std::string& folder) {
  std::uint64_t generation = begin_build(folder);
  try {
    // The worker holds a copy of the index, and with it a share of the state, so nothing needs to
    // join it.
    std::thread worker([index = *this, folder, generation]() mutable {
      pthread_setname_np(pthread_self(), kIndexerThreadName);
      index.build(folder, generation);
    });
    worker.detach();
    return true;
  } catch (const std::system_error&) {
    // Nobody will finish this build (and any earlier one abandons itself): clear the flag unless
    // a newer build took over meanwhile.
    if (shared_->generation.load() == generation) shared_->indexing.store(false);
    return false;
  }
}

void FileNameIndex::build(const std::string& folder, std::uint64_t generation) {
  auto found = std::make_unique<PathSet>();
  bool abandoned = false;
  walk_folder(folder, [&](const WalkEntry& entry) {
    if (entry.kind == EntryKind::file) {
      found->insert(entry.relative);
      // Generation checks come at multiples of 1000 files found, so a superseded walk may run on
      // for a while before it stops.
      if (found->size() % 1000 == 0) {
        std::this_thread::yield();
        if (shared_->generation.load() != generation) {
          abandoned = true;
          return false;
        }
      }
    }
    return true;
  });
  if (abandoned) return;
  found->shrink_to_fit();
  std::unique_lock lock(shared_->lock);
  // Checked under the write lock, so an abandoned build can never swap in after a newer one.
  if (shared_->generation.load() != generation) return;
  shared_->files.swap(found);
  shared_->files_folder = folder;
  shared_->indexing.store(false);
  lock.unlock();
  // The earlier folder's set goes outside the lock.
  found.reset();
}

void FileNameIndex::apply_changes(std::string_view folder, const std::vector<std::string>& paths) {
  std::unique_lock lock(shared_->lock);
  if (!shared_->files_folder) shared_->files_folder = std::string(folder);
  // The next build's swap drops such a batch anyway; until then it must not mix two folders.
  if (*shared_->files_folder != folder) return;
  for (const std::string& path : paths) {
    std::optional<std::string_view> relative = relative_below(folder, path);
    if (!relative) continue;
    struct stat info;
    // The disk decides, not the kind of event: whatever is not a regular file by now is erased,
    // including paths that are gone.
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      shared_->files->insert(*relative);
    } else {
      shared_->files->erase(*relative);
    }
  }
}

std::vector<std::string> FileNameIndex::query(std::string_view text, std::size_t limit) const {
  using Match = std::pair<std::int64_t, std::string_view>;
  const std::u32string lowered = lower_query(text);
  // Held until the result is built, because the matches are views into the set; the parallel
  // chunks rely on this lock too.
  std::shared_lock lock(shared_->lock);
  // Another folder's paths: nothing to score until the open folder's build swaps in.
  if (!shared_->answers_locked()) return {};
  const PathSet& files = *shared_->files;
  std::vector<Match> matches;
  if (lowered.empty()) {
    // Every path scores 0: the first `limit` will do.
    for (std::size_t i = 0; i < files.size() && matches.size() < limit; ++i) {
      matches.emplace_back(0, files.at(i));
    }
  } else {
    // Scored in parallel chunks, joined in chunk order (the set's order carries no meaning).
    tbb::enumerable_thread_specific<std::vector<Match>> found;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, files.size(), 4096),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        std::vector<Match>& local = found.local();
                        for (std::size_t i = range.begin(); i != range.end(); ++i) {
                          std::string_view path = files.at(i);
                          // Tests for a value, not for a nonzero score: a match that scored 0 is
                          // still listed.
                          if (auto score = score_path(lowered, path)) {
                            local.emplace_back(*score, path);
                          }
                        }
                      });
    for (std::vector<Match>& local : found)
      matches.insert(matches.end(), local.begin(), local.end());
  }
  std::size_t keep = std::min(limit, matches.size());
  auto better = [](const Match& a, const Match& b) { return a.first > b.first; };
  // Sorts no more than the `keep` best when some are cut off. Paths with equal scores have no
  // fixed order.
  if (keep < matches.size()) {
    std::partial_sort(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(keep),
                      matches.end(), better);
  } else {
    std::stable_sort(matches.begin(), matches.end(), better);
  }
  std::vector<std::string> result;
  result.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) result.emplace_back(matches[i].second);
  return result;
}

bool FileNameIndex::indexing() const { return shared_->indexing.load(); }

std::size_t FileNameIndex::count() const {
  std::shared_lock lock(shared_->lock);
  return shared_->answers_locked() ? shared_->files->size() : 0;
}

}  // namespace qor::search
