#include "qor/search/content_search.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <utility>

#include "line_prefilter.h"
#include "qor/base/unique_fd.h"
#include "qor/base/utf8.h"
#include "qor/search/glob.h"
#include "qor/search/walker.h"
#include "qor/workspace/sandbox_open.h"
#include "word_characters.h"
#include "word_shadow.h"

namespace qor::search {
namespace {

// The compiled program may take this much; the engine's lazy automata get half as much again.
constexpr int64_t kProgramSizeLimit = 10 * 1024 * 1024;

std::string_view reason_of(RE2::ErrorCode code) {
  switch (code) {
    case RE2::ErrorBadEscape:
      return "invalid escape sequence";
    case RE2::ErrorBadCharClass:
      return "invalid character class";
    case RE2::ErrorBadCharRange:
      return "invalid character class range";
    case RE2::ErrorMissingBracket:
      return "unclosed character class";
    case RE2::ErrorMissingParen:
      return "unclosed group";
    case RE2::ErrorUnexpectedParen:
      return "unopened group";
    case RE2::ErrorTrailingBackslash:
      return "incomplete escape sequence, reached end of pattern prematurely";
    case RE2::ErrorRepeatArgument:
      return "repetition operator missing expression";
    case RE2::ErrorRepeatSize:
      return "invalid repetition count";
    case RE2::ErrorRepeatOp:
      return "invalid repetition operator";
    case RE2::ErrorBadPerlOp:
      return "invalid or unsupported group syntax";
    case RE2::ErrorBadUTF8:
      return "pattern is not valid UTF-8";
    case RE2::ErrorBadNamedCapture:
      return "invalid capture group name";
    default:
      return "invalid pattern";
  }
}

// "regex parse error:", the pattern, a marker under the faulty part, "error: " and the reason.
std::string parse_error_text(const std::string& pattern, const RE2& re) {
  const std::string& fragment = re.error_arg();
  size_t at = fragment.empty() ? std::string::npos : pattern.find(fragment);
  std::string text = "regex parse error:\n    " + pattern + "\n    ";
  if (at == std::string::npos) {
    at = 0;
  }
  text.append(base::utf8_scalar_count(std::string_view(pattern).substr(0, at)), ' ');
  size_t width = fragment.empty() ? 1 : base::utf8_scalar_count(fragment);
  text.append(width == 0 ? 1 : width, '^');
  text += "\nerror: ";
  text += reason_of(re.error_code());
  return text;
}

RE2::Options engine_options() {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_max_mem(kProgramSizeLimit * 3 / 2);
  return options;
}

// Everything but letters, digits and "_" is escaped, which covers every character the pattern
// syntax treats as special (and escapes a few more harmlessly).
std::string escape_literal(std::string_view query) { return RE2::QuoteMeta(query); }

std::string size_limit_text() {
  return "Compiled regex exceeds size limit of " + std::to_string(kProgramSizeLimit) + " bytes.";
}

// Empty groups that mark where a whole-word pattern's first branch begins and its last branch
// ends, put where "\b" goes: the engine's own "\b" knows only ASCII letters and digits, so the
// word edges are checked on each match instead.
constexpr std::string_view kWordStartName = "qor_word_start";
constexpr std::string_view kWordEndName = "qor_word_end";
const std::string kWordStartMark = "(?P<" + std::string(kWordStartName) + ">)";
const std::string kWordEndMark = "(?P<" + std::string(kWordEndName) + ">)";

// The byte after the character that begins at `at`; past the end when `at` is the end.
size_t next_character(std::string_view line, size_t at) {
  size_t next = at + 1;
  while (next < line.size() && (static_cast<unsigned char>(line[next]) & 0xC0) == 0x80) ++next;
  return next;
}

// Lines end at "\n", which goes together with one "\r" right before it.
std::string_view line_at(std::string_view content, size_t begin, size_t* next) {
  size_t end = content.find('\n', begin);
  if (end == std::string_view::npos) {
    *next = content.size() + 1;
    return content.substr(begin);
  }
  *next = end + 1;
  std::string_view line = content.substr(begin, end - begin);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool read_whole(int fd, size_t size, std::string& out) {
  out.resize(size);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, out.data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  // A file that grew since its size was read: take the rest too, within the limit.
  char extra[4096];
  for (;;) {
    ssize_t n = ::read(fd, extra, sizeof extra);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(extra, static_cast<size_t>(n));
    if (out.size() > kMaxSearchedFileBytes) return false;
  }
  return true;
}

}  // namespace

struct SearchPattern::Impl {
  std::string text;
  std::unique_ptr<RE2> per_line;
  // The same pattern with "^" and "$" at line ends, run over a whole file to find the lines
  // worth matching; absent when it could disagree with the per-line pattern.
  std::unique_ptr<RE2> whole_text;
  // The groups of kWordStartMark and kWordEndMark in `per_line`; 0 when no word edges are
  // checked.
  int word_start_group = 0;
  int word_end_group = 0;
  // The marks of the pattern's own "\b" (true) and "\B" (false) in `per_line`.
  std::vector<std::pair<int, bool>> assertion_groups;
  // How many groups a match reads: the whole match and every mark.
  int groups_wanted = 1;
  // The plain form (the engine's ASCII word boundaries, no marks) when `per_line` has marks. It
  // finishes a line on which refused matches have cost too much.
  std::unique_ptr<RE2> plain_per_line;
  // The atoms every match holds; absent when the pattern needs none.
  std::unique_ptr<LinePrefilter> prefilter;
  // The pattern over shadow text (word_shadow.h), which answers for patterns with word
  // boundaries in place of the marks; absent when the rewrite could not carry the pattern over.
  // On a line of ASCII text the engine's own assertions are exact: `ascii_lines`, the pattern
  // with its "\b" and "\B" kept, answers there.
  std::unique_ptr<RE2> shadow;
  std::unique_ptr<RE2> ascii_lines;

  bool checks_edges() const { return plain_per_line != nullptr; }

  // Whether a match, as the engine found it, begins and ends at a word edge where the whole-word
  // pattern asks for one (the first branch at its start, the last branch at its end), and holds
  // a word boundary at each "\b" it went through and none at each "\B".
  bool at_word_edges(const std::vector<re2::StringPiece>& groups, std::string_view line,
                     size_t begin, size_t end) const {
    if (word_start_group != 0) {
      bool from_first_branch = groups[static_cast<size_t>(word_start_group)].data() != nullptr;
      bool from_last_branch = groups[static_cast<size_t>(word_end_group)].data() != nullptr;
      if (from_first_branch && !is_word_boundary(line, begin)) return false;
      if (from_last_branch && !is_word_boundary(line, end)) return false;
    }
    for (auto [group, wanted] : assertion_groups) {
      const char* at = groups[static_cast<size_t>(group)].data();
      if (at == nullptr) continue;  // a branch the match did not take
      if (is_word_boundary(line, static_cast<size_t>(at - line.data())) != wanted) return false;
    }
    return true;
  }
};

namespace {

// The hits of one line, in the order their matches were found. An empty match moves the search
// on by one character, and one right after the previous match is not taken.
class LineHits {
 public:
  LineHits(std::string_view line, uint32_t number, const std::string& path,
           std::vector<ContentMatch>& hits)
      : line_(line), number_(number), path_(path), hits_(hits) {}

  // Takes the match [begin, end); false once the file holds as many hits as it may.
  bool take(size_t begin, size_t end) {
    if (begin == end && has_last_end_ && last_end_ == end) return true;
    has_last_end_ = true;
    last_end_ = end;
    hits_.push_back({path_, number_, static_cast<uint32_t>(begin + 1), std::string(line_)});
    return hits_.size() < kMaxHitsPerFile;
  }

 private:
  std::string_view line_;
  uint32_t number_;
  const std::string& path_;
  std::vector<ContentMatch>& hits_;
  bool has_last_end_ = false;
  size_t last_end_ = 0;
};

// Each match of the shadow pattern on `line`, found from one character start after another.
void scan_shadow_line(const RE2& shadow, std::string_view line, uint32_t number,
                      const std::string& path, std::vector<ContentMatch>& hits) {
  thread_local ShadowLine text;
  text.assign(line);
  re2::StringPiece groups[2];
  const std::string& shadowed = text.text();
  LineHits taken(line, number, path, hits);
  std::size_t index = 0;
  while (index <= text.characters()) {
    if (!shadow.Match(shadowed, text.shadow_offset(index), shadowed.size(), RE2::ANCHOR_START,
                      groups, 2)) {
      return;
    }
    auto at = static_cast<size_t>(groups[1].data() - shadowed.data());
    std::size_t first = text.index_at(at);
    std::size_t after = text.index_at(at + groups[1].size());
    index = first == after ? after + 1 : after;
    if (!taken.take(text.line_offset(first), text.line_offset(after))) return;
  }
}

void scan_line(const SearchPattern::Impl& pattern, std::string_view line, uint32_t number,
               const std::string& path, std::vector<ContentMatch>& hits) {
  const RE2* re = pattern.per_line.get();
  bool checks_edges = pattern.checks_edges();
  int wanted = pattern.groups_wanted;
  if (pattern.shadow != nullptr) {
    if (!base::is_ascii(line)) {
      scan_shadow_line(*pattern.shadow, line, number, path, hits);
      return;
    }
    re = pattern.ascii_lines.get();
    checks_edges = false;
    wanted = 1;
  }
  thread_local std::vector<re2::StringPiece> groups;
  groups.resize(static_cast<size_t>(std::max(wanted, pattern.groups_wanted)));
  // A refused match is searched past from its next character, so a regular expression whose
  // matches are long and all refused could take time quadratic in the line. Past this many
  // bytes searched for refused matches, the plain form takes over the rest of the line.
  size_t refused_budget = 16 * line.size() + 4096;
  LineHits taken(line, number, path, hits);
  size_t start = 0;
  while (start <= line.size()) {
    if (!re->Match(line, start, line.size(), RE2::UNANCHORED, groups.data(), wanted)) return;
    size_t begin = static_cast<size_t>(groups[0].data() - line.data());
    size_t end = begin + groups[0].size();
    if (checks_edges && !pattern.at_word_edges(groups, line, begin, end)) {
      size_t cost = end - start + 1;
      if (cost >= refused_budget) {
        re = pattern.plain_per_line.get();
        checks_edges = false;
        wanted = 1;
        continue;
      }
      refused_budget -= cost;
      // Inside a word after all; a match further on, even one overlapping this, may still count.
      start = next_character(line, begin);
      continue;
    }
    start = begin == end ? next_character(line, end) : end;
    if (!taken.take(begin, end)) return;
  }
}

// Moves `cursor` (the start of line `number`) to the start of the line holding byte `at`.
void move_to_line_of(std::string_view text, size_t at, size_t& cursor, uint32_t& number) {
  for (;;) {
    const void* newline = std::memchr(text.data() + cursor, '\n', at - cursor);
    if (newline == nullptr) return;
    cursor = static_cast<size_t>(static_cast<const char*>(newline) - text.data()) + 1;
    ++number;
  }
}

// Matches only the lines that hold an atom, found by substring scans of the lowered text.
void scan_atom_lines(const SearchPattern::Impl& pattern, std::string_view text, AtomScan& atoms,
                     const std::string& path, std::vector<ContentMatch>& hits) {
  size_t cursor = 0;  // the start of line `number`
  uint32_t number = 1;
  while (cursor < text.size()) {
    size_t at = atoms.next_at_or_after(cursor);
    if (at == std::string_view::npos) break;
    move_to_line_of(text, at, cursor, number);
    size_t next;
    std::string_view line = line_at(text, cursor, &next);
    scan_line(pattern, line, number, path, hits);
    if (hits.size() >= kMaxHitsPerFile) return;
    cursor = next;
    ++number;
  }
}

}  // namespace

SearchPattern::SearchPattern(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SearchPattern::~SearchPattern() = default;
SearchPattern::SearchPattern(SearchPattern&&) noexcept = default;
SearchPattern& SearchPattern::operator=(SearchPattern&&) noexcept = default;
const std::string& SearchPattern::text() const { return impl_->text; }
bool SearchPattern::has_prefilter() const { return impl_->prefilter != nullptr; }
void SearchPattern::drop_prefilter() { impl_->prefilter.reset(); }

std::variant<SearchPattern, std::string> SearchPattern::compile(std::string_view query,
                                                                const SearchOptions& options) {
  const std::string body = options.use_regex ? std::string(query) : escape_literal(query);
  const std::string flags = options.case_sensitive ? "" : "(?i)";
  // The pattern in the engine's plain syntax: faults are reported in this form.
  std::string searched = options.whole_word ? "\\b" + body + "\\b" : body;
  std::string text = flags + searched;

  auto impl = std::make_unique<Impl>();
  impl->text = text;
  impl->per_line = std::make_unique<RE2>(text, engine_options());
  if (!impl->per_line->ok()) {
    if (impl->per_line->error_code() == RE2::ErrorPatternTooLarge) return size_limit_text();
    return parse_error_text(text, *impl->per_line);
  }
  // What is searched for counts letters, digits and spaces of every script as Perl's classes do.
  std::string unicode = options.use_regex ? with_unicode_classes(body) : body;
  if (options.whole_word) {
    unicode = kWordStartMark + unicode + kWordEndMark;
  }
  if (unicode != searched) {
    auto unicode_re = std::make_unique<RE2>(flags + unicode, engine_options());
    if (!unicode_re->ok()) {
      // A final backslash of the query escaped a mark: the plain form stays.
      if (unicode_re->error_code() == RE2::ErrorPatternTooLarge) return size_limit_text();
    } else {
      const std::map<std::string, int>& marks = unicode_re->NamedCapturingGroups();
      auto start = marks.find(std::string(kWordStartName));
      auto end = marks.find(std::string(kWordEndName));
      std::vector<std::pair<int, bool>> assertions;
      int last_group = 0;
      for (const auto& [name, group] : marks) {
        bool boundary = name.rfind(kBoundaryMarkPrefix, 0) == 0;
        if (!boundary && name.rfind(kNotBoundaryMarkPrefix, 0) != 0) continue;
        assertions.emplace_back(group, boundary);
        last_group = std::max(last_group, group);
      }
      bool word_marks = start != marks.end() && end != marks.end();
      if (!options.whole_word || word_marks) {  // else "\Q" took in a mark
        if (word_marks) {
          impl->word_start_group = start->second;
          impl->word_end_group = end->second;
          last_group = std::max({last_group, start->second, end->second});
        }
        impl->groups_wanted = last_group + 1;
        impl->assertion_groups = std::move(assertions);
        if (word_marks || !impl->assertion_groups.empty()) {
          impl->plain_per_line = std::exchange(impl->per_line, std::move(unicode_re));
        } else {
          impl->per_line = std::move(unicode_re);
        }
        searched = std::move(unicode);
      }
    }
  }
  if (impl->checks_edges()) {
    std::string kept = options.use_regex ? with_unicode_classes(body, Boundaries::kept) : body;
    if (options.whole_word) kept = "\\b" + kept + "\\b";
    std::optional<std::string> shadowed = shadow_pattern(kept);
    if (shadowed) {
      auto shadow = std::make_unique<RE2>(shadow_search(flags, *shadowed), engine_options());
      auto ascii_lines = std::make_unique<RE2>(flags + kept, engine_options());
      if (shadow->ok() && ascii_lines->ok()) {
        impl->shadow = std::move(shadow);
        impl->ascii_lines = std::move(ascii_lines);
      }
    }
  }
  // Inline flags could switch multi-line matching off again, and \A and \z mean the whole text:
  // such patterns are matched line by line only.
  bool line_safe = body.find("(?") == std::string::npos && body.find("\\A") == std::string::npos &&
                   body.find("\\z") == std::string::npos;
  if (line_safe) {
    auto whole = std::make_unique<RE2>(flags + "(?m)" + searched, engine_options());
    if (whole->ok()) impl->whole_text = std::move(whole);
  }
  // A literal searched with its letter case is found byte for byte, in any text.
  impl->prefilter = !options.use_regex && options.case_sensitive
                        ? LinePrefilter::exact(std::string(query))
                        : LinePrefilter::build(impl->per_line->pattern(), engine_options());
  return SearchPattern(std::move(impl));
}

std::vector<ContentMatch> scan_file(const SearchPattern& pattern, int root_fd,
                                    std::string_view relative, const std::string& path) {
  std::vector<ContentMatch> hits;
  // Through the root's descriptor with no link on the way: the walk saw a file here, and a link
  // or a FIFO swapped in since is passed over rather than followed or waited on.
  workspace::WorkspaceFile opened = workspace::open_below(root_fd, relative, O_RDONLY);
  if (!opened) return hits;
  struct stat info;
  std::string content;
  bool read_ok = ::fstat(opened.fd.get(), &info) == 0 &&
                 static_cast<uint64_t>(info.st_size) <= kMaxSearchedFileBytes &&
                 read_whole(opened.fd.get(), static_cast<size_t>(info.st_size), content);
  if (!read_ok) return hits;
  size_t probe = std::min(content.size(), kBinaryProbeBytes);
  if (std::memchr(content.data(), 0, probe) != nullptr) return hits;
  if (!base::utf8_valid(content)) return hits;

  const SearchPattern::Impl& compiled = *pattern.impl_;
  std::string_view text(content);
  const RE2* whole = compiled.whole_text.get();
  // With CRLF line ends "$" would sit after the "\r" in the whole text: match line by line.
  if (whole != nullptr && text.find('\r') != std::string_view::npos) whole = nullptr;
  if (compiled.prefilter != nullptr) {
    // A file without the atoms is passed over at substring-scan speed. In one that has them,
    // only the lines holding a long atom are matched. When only short, common atoms could pick
    // lines, the whole-text pattern skips to its matches faster than line after line would be
    // picked out; only without one are lines picked by every atom.
    thread_local std::string lowered;
    bool lowers = compiled.prefilter->wants_lowered_text();
    // Lowering is exact for ASCII only: other text keeps the scans below.
    if (!lowers || lower_ascii(text, lowered)) {
      AtomScan atoms(*compiled.prefilter, lowers ? std::string_view(lowered) : text);
      if (!atoms.text_admits()) return hits;
      if (whole == nullptr || !compiled.prefilter->line_atoms().empty()) {
        scan_atom_lines(compiled, text, atoms, path, hits);
        return hits;
      }
    }
  }

  if (whole == nullptr) {
    uint32_t number = 0;
    for (size_t begin = 0; begin < text.size();) {
      size_t next;
      std::string_view line = line_at(text, begin, &next);
      scan_line(compiled, line, ++number, path, hits);
      if (hits.size() >= kMaxHitsPerFile) break;
      begin = next;
    }
    return hits;
  }

  // Jump from candidate to candidate: the whole-text pattern finds the next line that can hold a
  // match, and that line is then matched on its own.
  size_t cursor = 0;  // the start of line `number`
  uint32_t number = 1;
  re2::StringPiece found;
  while (cursor < text.size()) {
    if (!whole->Match(text, cursor, text.size(), RE2::UNANCHORED, &found, 1)) break;
    size_t at = static_cast<size_t>(found.data() - text.data());
    move_to_line_of(text, at, cursor, number);
    if (cursor >= text.size()) break;  // an empty match after the final line end
    size_t next;
    std::string_view line = line_at(text, cursor, &next);
    scan_line(compiled, line, number, path, hits);
    if (hits.size() >= kMaxHitsPerFile) break;
    cursor = next;
    ++number;
  }
  return hits;
}

bool skipped_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view extension = name.substr(dot + 1);
  static constexpr std::array<std::string_view, 45> kSkipped = {
      "a",    "o",    "gz",   "7z",   "so",    "db",    "png",   "jpg",    "gif",
      "svg",  "ico",  "eot",  "ttf",  "otf",   "mp4",   "mp3",   "ogg",    "wav",
      "zip",  "tar",  "bz2",  "rar",  "exe",   "dll",   "pyc",   "pyo",    "doc",
      "xls",  "ppt",  "odt",  "ods",  "odp",   "pdf",   "jpeg",  "webp",   "woff",
      "webm", "docx", "xlsx", "pptx", "woff2", "dylib", "class", "sqlite", "sqlite3"};
  for (std::string_view skipped : kSkipped) {
    if (extension == skipped) return true;
  }
  return false;
}

bool search_selects(const SearchOptions& options, std::string_view root, std::string_view path,
                    std::string_view name) {
  if (options.include_pattern) {
    std::string include(base::utf8_trim(*options.include_pattern));
    for (char& c : include) {
      if (c == '\\') c = '/';
    }
    std::string_view pattern(include);
    while (pattern.substr(0, 2) == "./") pattern.remove_prefix(2);
    while (!pattern.empty() && pattern.back() == '/') pattern.remove_suffix(1);
    if (!pattern.empty()) {
      std::string_view base(root);
      while (!base.empty() && base.back() == '/') base.remove_suffix(1);
      std::string_view relative = path;
      if (path.size() > base.size() && path.substr(0, base.size()) == base &&
          path[base.size()] == '/') {
        relative = path.substr(base.size() + 1);
      }
      bool passes = glob_match(pattern, name) || glob_match(pattern, relative);
      if (!passes && pattern.find_first_of("*?") == std::string_view::npos) {
        // A pattern without wildcards also names a folder.
        auto lower = [](std::string_view text) {
          std::string out(text);
          for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
          }
          return out;
        };
        passes = lower(relative).rfind(lower(pattern) + "/", 0) == 0;
      }
      if (!passes) return false;
    }
  }
  if (options.exclude_pattern && glob_match(*options.exclude_pattern, path)) return false;
  return true;
}

std::variant<std::vector<ContentMatch>, std::string> search_content(std::string_view root,
                                                                    std::string_view query,
                                                                    const SearchOptions& options) {
  if (query.empty()) return std::vector<ContentMatch>{};
  std::variant<SearchPattern, std::string> compiled = SearchPattern::compile(query, options);
  if (std::string* error = std::get_if<std::string>(&compiled)) return std::move(*error);
  const SearchPattern& pattern = std::get<SearchPattern>(compiled);

  base::UniqueFd root_fd(::open(std::string(root).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return std::vector<ContentMatch>{};
  struct Candidate {
    std::string path;
    std::string relative;
  };
  std::vector<Candidate> candidates;
  walk_folder(root, [&](const WalkEntry& entry) {
    if (entry.kind == EntryKind::file && !skipped_extension(entry.name) &&
        search_selects(options, root, entry.path, entry.name)) {
      candidates.push_back({std::string(entry.path), std::string(entry.relative)});
    }
    return true;
  });

  std::vector<std::vector<ContentMatch>> per_file(candidates.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, candidates.size()),
                    [&](const tbb::blocked_range<size_t>& range) {
                      for (size_t i = range.begin(); i != range.end(); ++i) {
                        per_file[i] = scan_file(pattern, root_fd.get(), candidates[i].relative,
                                                candidates[i].path);
                      }
                    });

  std::vector<ContentMatch> hits;
  for (std::vector<ContentMatch>& file_hits : per_file) {
    for (ContentMatch& hit : file_hits) {
      if (hits.size() >= options.max_results) return hits;
      hits.push_back(std::move(hit));
    }
  }
  return hits;
}

}  // namespace qor::search
