#include "qor/search/file_index.h"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

#include "qor/search/walker.h"
#include "text.h"

namespace qor::search {
namespace {

// Linux keeps thread names to 15 characters.
constexpr char kIndexerThreadName[] = "qor-search-idx";

std::int64_t finish_score(std::int64_t s, std::size_t n, std::size_t j) {
  std::int64_t score = s - static_cast<std::int64_t>((n - j) / 3);
  return score < 0 ? 0 : score;
}

template <class Char>
std::optional<std::int64_t> score_chars(const std::u32string& q, const Char* p, std::size_t n) {
  std::size_t i = 0;
  std::int64_t s = 0;
  bool has_previous = false;
  std::size_t previous = 0;
  const std::size_t m = q.size();
  for (std::size_t j = 0; j < n; ++j) {
    if (static_cast<char32_t>(p[j]) != q[i]) continue;
    std::int64_t t = s;
    if (has_previous && previous + 1 == j) t += 10;
    if (j == 0 || p[j - 1] == '/' || p[j - 1] == '_') t += 5;
    s = t + 1;
    if (++i == m) return finish_score(s, n, j);
    has_previous = true;
    previous = j;
  }
  return std::nullopt;
}

}  // namespace

std::u32string lower_query(std::string_view query) { return lower_code_points(query); }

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
    // Lower-casing ASCII keeps one byte per character, so the path is scored in place.
    thread_local std::string lowered;
    lowered.assign(path);
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    if (lowered.empty()) return std::nullopt;
    return score_chars(query, reinterpret_cast<const unsigned char*>(lowered.data()),
                       lowered.size());
  }
  std::u32string lowered = lower_code_points(path);
  if (lowered.empty()) return std::nullopt;
  return score_chars(query, lowered.data(), lowered.size());
}

std::optional<std::string_view> relative_below(std::string_view folder, std::string_view path) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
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

FileNameIndex::FileNameIndex() : shared_(std::make_shared<Shared>()) {}

std::uint64_t FileNameIndex::begin_build() {
  shared_->indexing.store(true);
  return ++shared_->generation;
}

bool FileNameIndex::start_build(const std::string& folder) {
  std::uint64_t generation = begin_build();
  try {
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
  std::vector<std::string> found;
  bool abandoned = false;
  walk_folder(folder, [&](const WalkEntry& entry) {
    if (entry.kind == EntryKind::file) {
      found.emplace_back(entry.relative);
      if (found.size() % 1000 == 0) {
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
  std::unordered_set<std::string> files(found.size());
  for (std::string& path : found) files.insert(std::move(path));
  std::unique_lock lock(shared_->lock);
  // Checked under the write lock, so an abandoned build can never swap in after a newer one.
  if (shared_->generation.load() != generation) return;
  shared_->files.swap(files);
  shared_->indexing.store(false);
}

void FileNameIndex::apply_changes(std::string_view folder, const std::vector<std::string>& paths) {
  std::unique_lock lock(shared_->lock);
  for (const std::string& path : paths) {
    std::optional<std::string_view> relative = relative_below(folder, path);
    if (!relative) continue;
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      shared_->files.emplace(*relative);
    } else {
      shared_->files.erase(std::string(*relative));
    }
  }
}

std::vector<std::string> FileNameIndex::query(std::string_view text, std::size_t limit) const {
  const std::u32string lowered = lower_query(text);
  std::shared_lock lock(shared_->lock);
  std::vector<std::pair<std::int64_t, const std::string*>> matches;
  for (const std::string& path : shared_->files) {
    if (lowered.empty() && matches.size() >= limit) break;  // every path scores 0
    if (std::optional<std::int64_t> score = score_path(lowered, path)) {
      matches.emplace_back(*score, &path);
    }
  }
  std::size_t keep = std::min(limit, matches.size());
  auto better = [](const auto& a, const auto& b) { return a.first > b.first; };
  if (keep < matches.size()) {
    std::partial_sort(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(keep),
                      matches.end(), better);
  } else {
    std::stable_sort(matches.begin(), matches.end(), better);
  }
  std::vector<std::string> result;
  result.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) result.push_back(*matches[i].second);
  return result;
}

bool FileNameIndex::indexing() const { return shared_->indexing.load(); }

std::size_t FileNameIndex::count() const {
  std::shared_lock lock(shared_->lock);
  return shared_->files.size();
}

}  // namespace qor::search
