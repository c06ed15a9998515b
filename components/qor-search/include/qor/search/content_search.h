#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qor::search {

struct SearchOptions {
  bool case_sensitive = false;
  bool whole_word = false;
  bool use_regex = false;
  std::size_t max_results = 500;
  std::optional<std::string> include_pattern;
  std::optional<std::string> exclude_pattern;
};

struct ContentMatch {
  std::string path;      // the walked path: the root text as given, then "/" and the names
  std::uint32_t line;    // 1 for the first line
  std::uint32_t column;  // byte offset of the match within the line, plus 1
  std::string text;      // the whole line without its line end
};

// Files larger than this are not read; a file of exactly this size is.
inline constexpr std::uint64_t kMaxSearchedFileBytes = 2 * 1024 * 1024;
// A NUL byte among this many leading bytes marks a file as binary.
inline constexpr std::size_t kBinaryProbeBytes = 4096;
// At most this many hits are taken from one file.
inline constexpr std::size_t kMaxHitsPerFile = 50;

struct ContentMatch;
class SearchPattern;
std::vector<ContentMatch> scan_file(const SearchPattern& pattern, int root_fd,
                                    std::string_view relative, const std::string& path);

// A compiled search pattern: the query escaped (unless it is a regular expression), wrapped in
// word boundaries for whole-word searches and prefixed with "(?i)" when case does not matter.
// Word boundaries and the Perl classes of a regular expression ("\w", "\d", "\s", their
// negations, "\b" and "\B") follow Unicode, as ripgrep's do.
class SearchPattern {
 public:
  ~SearchPattern();
  SearchPattern(SearchPattern&&) noexcept;
  SearchPattern& operator=(SearchPattern&&) noexcept;

  // The compiled pattern, or the engine's description of the fault: "regex parse error:", the
  // pattern with a marker line under the faulty part and "error: " with the reason; or
  // "Compiled regex exceeds size limit of N bytes." for a pattern whose program is too large.
  static std::variant<SearchPattern, std::string> compile(std::string_view query,
                                                          const SearchOptions& options);

  // The pattern in the engine's plain syntax, as its faults show it.
  const std::string& text() const;

  // Whether lines are first picked by a substring scan for the literals every match holds.
  // Dropping that scan changes no result, only the time taken: tests and benchmarks compare.
  bool has_prefilter() const;
  void drop_prefilter();

  struct Impl;

 private:
  friend std::vector<ContentMatch> scan_file(const SearchPattern& pattern, int root_fd,
                                             std::string_view relative, const std::string& path);
  explicit SearchPattern(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The hits of the file `relative` (names as walked) below the folder open as `root_fd`, at most
// kMaxHitsPerFile, in line and column order, each carrying `path`. The file is opened with no
// link allowed on the way and only when it is a regular file (workspace::open_below), so neither a
// link nor a FIFO swapped in after the walk is followed or waited on. Files that cannot be read,
// are too large, look binary or are not valid UTF-8 give none. Never fails.
std::vector<ContentMatch> scan_file(const SearchPattern& pattern, int root_fd,
                                    std::string_view relative, const std::string& path);

// Whether the file `path` (as walked below `root`) passes the include and exclude patterns.
bool search_selects(const SearchOptions& options, std::string_view root, std::string_view path,
                    std::string_view name);

// True for file names whose extension (after the last dot, letter case included) marks a file
// that is never read: images, archives, media, fonts, objects, office documents, databases.
bool skipped_extension(std::string_view name);

// Searches the files of `root` (walked with the ignore rules of walk_folder) for `query`: the
// hits in walk order, at most `options.max_results`, or the pattern's error text. An empty query
// gives no hits without walking. Files are scanned in parallel. Blocking.
std::variant<std::vector<ContentMatch>, std::string> search_content(std::string_view root,
                                                                    std::string_view query,
                                                                    const SearchOptions& options);

}  // namespace qor::search
