/*
 * Reads Claude Code's session files well enough to list them without reading large ones whole.
 * claude_session_summary takes a window from the start and, for longer files, one from the end,
 * skips lines by a text search, and parses the rest for titles, times and the first prompt. The
 * parsing helpers for ids, time stamps and prompts also serve the transcript code, so both agree
 * on what counts as a prompt. Input that does not fit gives nullopt, 0 or a skipped line, not an
 * error. memory_markdown_entry stands apart and describes one memory file.
 */
#include "qor/agent/claude_sessions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "qor/base/time.h"
#include "qor/base/unique_fd.h"
#include "qor/base/utf8.h"
#include "scalar_text.h"

namespace qor::agent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The member `key` of `value` when `value` is an object and the member a string.
const std::string* string_member(const json& value, const char* key) {
  // The pointer borrows from value, so it must not be kept after value is gone.
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

bool is_true_member(const json& value, const char* key) {
  auto it = value.find(key);
  return it != value.end() && it->is_boolean() && it->get<bool>();
}

bool has_type(const json& value, std::string_view type) {
  const std::string* found = string_member(value, "type");
  return found != nullptr && *found == type;
}

// The cheap test before any parsing: the tool writes `"type":"user"` and the like without spaces,
// so a line of another type costs only these searches.
bool may_be_read_line(std::string_view line) {
  for (std::string_view marker : {R"("type":"custom-title")", R"("type":"ai-title")",
                                  R"("type":"user")", R"("type":"assistant")"}) {
    if (line.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

// A field of a time stamp: an optional sign and at least one decimal digit, nothing else.
std::optional<int64_t> signed_field(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // Cannot overflow as used here: the longest field handed in is the four-character year.
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

// Rounds down, where C++ division rounds towards zero: floor_div(-1, 12) is -1, not 0. Months and
// years before the start of their cycle need this.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days from 1970-01-01 to the first of `month` in `year` in the proleptic Gregorian calendar. The
// month is not range-checked: 13 is January of the next year, 0 December of the one before.
int64_t days_to_month_start(int64_t year, int64_t month) {
  int64_t months = month - 1;
  // Carries months outside 1 to 12 into the year: 13 gives months 12, so one year more and month
  // 1; 0 gives months -1, so one year less and month 12.
  year += floor_div(months, 12);
  month = months - floor_div(months, 12) * 12 + 1;
  // Counting years from March puts the leap day at the end of the year.
  year -= month <= 2 ? 1 : 0;
  int64_t era = floor_div(year, 400);
  int64_t year_of_era = year - era * 400;
  // The days before the month in a year that starts in March: March gives 2 / 5 = 0, April 155 / 5
  // = 31, May 308 / 5 = 61.
  int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;
  int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For January
  // 1970 the year becomes 1969, era 4 and year_of_era 369, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

// Accepts the 8-4-4-4-12 form of a UUID with hex digits in either case; its version and variant
// digits are not looked at. Callers build file names from ids that pass, so loosening this test
// also loosens which paths they can reach.
bool is_session_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// Reads the fields by position and returns milliseconds since 1970, with 0 for text it cannot read
// and for times before 1970. "1970-01-02T00:00:01.250Z" gives 1 day, 86401 seconds and so
// 86401250.
uint64_t parse_rfc3339_millis(std::optional<std::string_view> text) {
  if (!text || text->size() < 19 || (*text)[4] != '-' || (*text)[10] != 'T') return 0;
  std::string_view t = *text;
  int64_t fields[6];
  const std::pair<std::size_t, std::size_t> spans[6] = {{0, 4},  {5, 2},  {8, 2},
                                                        {11, 2}, {14, 2}, {17, 2}};
  for (int k = 0; k < 6; ++k) {
    auto value = signed_field(t.substr(spans[k].first, spans[k].second));
    if (!value) return 0;
    fields[k] = *value;
  }
  int64_t millis = 0;
  // A fraction counts only when three digits follow the dot; further digits are ignored, and with
  // fewer the time stays at the full second.
  if (t.size() >= 23 && t[19] == '.') {
    std::string_view digits = t.substr(20, 3);
    bool all_digits = true;
    for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
    if (all_digits) millis = (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
  }
  int64_t days = days_to_month_start(fields[0], fields[1]) + fields[2] - 1;
  int64_t seconds = days * 86400 + fields[3] * 3600 + fields[4] * 60 + fields[5];
  int64_t total = seconds * 1000 + millis;
  return total < 0 ? 0 : static_cast<uint64_t>(total);
}

std::optional<std::string> content_block_text(const json& block) {
  const std::string* text = string_member(block, "text");
  if (text == nullptr) return std::nullopt;
  return *text;
}

// Returns the trimmed text a person typed, or nullopt for user lines that came about in another
// way: meta and sidechain lines, tool results and wrapped command output. The content may be a
// plain string or an array of blocks, whose texts are joined by newlines.
std::optional<std::string> user_prompt_text(const json& line) {
  if (!has_type(line, "user")) return std::nullopt;
  if (is_true_member(line, "isMeta") || is_true_member(line, "isSidechain")) return std::nullopt;
  auto message = line.find("message");
  if (message == line.end() || !message->is_object()) return std::nullopt;
  auto content = message->find("content");
  if (content == message->end()) return std::nullopt;

  std::string text;
  if (content->is_string()) {
    text = content->get<std::string>();
  } else if (content->is_array()) {
    bool first = true;
    for (const json& block : *content) {
      // One tool_result makes the whole line an answer to the agent, even when text blocks stand
      // beside it.
      if (has_type(block, "tool_result")) return std::nullopt;
      if (!has_type(block, "text")) continue;
      auto block_text = content_block_text(block);
      if (!block_text) continue;
      if (!first) text += '\n';
      text += *block_text;
      first = false;
    }
  } else {
    return std::nullopt;
  }

  std::string trimmed(base::utf8_trim(text));
  if (trimmed.empty()) return std::nullopt;
  // Tested after trimming, so leading white space does not hide a wrapper.
  for (std::string_view wrapper : {"<command-", "<local-command", "Caveat:"}) {
    if (trimmed.starts_with(wrapper)) return std::nullopt;
  }
  return trimmed;
}

// Folds each run of white space into one space and cuts to max_chars characters, not bytes. The
// ellipsis comes on top of the limit: "ab  cd ef" with a limit of 5 becomes "ab cd…".
std::string clip_to_chars(std::string_view input, std::size_t max_chars) {
  // Declared outside the if because input may point into it until the function ends.
  std::string repaired;
  if (!base::utf8_valid(input)) {
    repaired = base::utf8_decode_lossy(input);
    input = repaired;
  }
  std::string collapsed;
  std::string_view rest = base::utf8_trim_start(input);
  while (!rest.empty()) {
    // One word: up to the next white space, found as the point where trimming would start.
    std::size_t end = 0;
    while (end < rest.size() &&
           base::utf8_trim_start(rest.substr(end)).size() == rest.size() - end) {
      end += scalar_prefix_bytes(rest.substr(end), 1);
    }
    if (!collapsed.empty()) collapsed += ' ';
    collapsed.append(rest.substr(0, end));
    rest = base::utf8_trim_start(rest.substr(end));
  }
  if (base::utf8_scalar_count(collapsed) <= max_chars) return collapsed;
  // Trimmed after the cut so that no space stands before the ellipsis: "ab cd" with a limit of 3
  // gives "ab…".
  std::string clipped(base::utf8_trim_end(
      std::string_view(collapsed).substr(0, scalar_prefix_bytes(collapsed, max_chars))));
  clipped += "\u2026";
  return clipped;
}

// Reads up to kSessionWindowBytes from offset and returns the lines that are whole, without their
// line ends. A read error gives no lines. pread leaves the descriptor's position alone, so the
// windows of one file do not disturb each other.
std::vector<std::string> session_window_lines(int fd, uint64_t offset, bool at_start) {
  std::string bytes(kSessionWindowBytes, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = ::pread(fd, bytes.data() + filled, bytes.size() - filled,
                          static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {};
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  // A window can begin or end inside a character, so the bytes are repaired rather than refused.
  std::string text = base::utf8_decode_lossy(bytes);

  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
    lines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  // A window that starts inside the file most likely starts inside a line, so the first one is
  // dropped.
  if (!at_start && !lines.empty()) lines.erase(lines.begin());
  if (!lines.empty()) {
    std::string_view last = base::utf8_trim_end(lines.back());
    // A last line not ending in '}' was cut by the window or is still being written. One that does
    // end so may still be incomplete; the parser sorts that out.
    if (last.empty() || last.back() != '}') lines.pop_back();
  }
  return lines;
}

// Returns nullopt unless the entry is a regular, readable file named by a session id plus
// ".jsonl". Lines that do not parse are passed over, so such a file still gets a row, if need be
// with titleSource "none".
std::optional<ClaudeSessionSummary> claude_session_summary(const fs::directory_entry& entry) {
  std::string name = entry.path().filename().native();
  constexpr std::string_view kExtension = ".jsonl";
  if (!name.ends_with(kExtension)) return std::nullopt;
  std::string id = name.substr(0, name.size() - kExtension.size());
  if (!is_session_id(id)) return std::nullopt;

  // Not blocking on open: a FIFO given a session file's name must not hang the listing.
  base::UniqueFd fd(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

  ClaudeSessionSummary summary;
  summary.id = std::move(id);
  summary.bytes = static_cast<uint64_t>(st.st_size);
  int64_t modified = base::modified_ms(st);
  // The last activity is the file's modification time, not a stamp from its lines.
  summary.last_at = modified < 0 ? 0 : static_cast<uint64_t>(modified);

  std::vector<std::string> lines = session_window_lines(fd.get(), 0, true);
  // In a file between one and two windows long the two overlap and some lines come twice. That
  // does no harm: titles take the last value seen and the other fields the first.
  if (summary.bytes > kSessionWindowBytes) {
    std::vector<std::string> tail =
        session_window_lines(fd.get(), summary.bytes - kSessionWindowBytes, false);
    lines.insert(lines.end(), std::make_move_iterator(tail.begin()),
                 std::make_move_iterator(tail.end()));
  }

  std::string custom_title, ai_title;
  // Keeps the first non-empty value, so cwd or branch changes later in the session do not show.
  auto fill = [](std::string& field, const json& value, const char* key) {
    if (!field.empty()) return;
    if (const std::string* found = string_member(value, key)) field = *found;
  };
  for (const std::string& line : lines) {
    if (!may_be_read_line(line)) continue;
    json value = json::parse(line, nullptr, false);
    if (value.is_discarded()) continue;
    if (has_type(value, "ai-title")) {
      if (const std::string* title = string_member(value, "aiTitle")) {
        // The last title in the file wins, and a blank one clears what came before. The same holds
        // for the custom title below.
        ai_title = base::utf8_trim(*title);
      }
      continue;
    }
    if (has_type(value, "custom-title")) {
      if (const std::string* title = string_member(value, "customTitle")) {
        custom_title = base::utf8_trim(*title);
      }
      continue;
    }
    // Stays 0 until a stamp can be read, so an unreadable one does not stop the search.
    if (summary.started_at == 0) {
      if (const std::string* stamp = string_member(value, "timestamp")) {
        summary.started_at = parse_rfc3339_millis(*stamp);
      }
    }
    fill(summary.entrypoint, value, "entrypoint");
    fill(summary.cwd, value, "cwd");
    fill(summary.git_branch, value, "gitBranch");
    if (summary.first_prompt.empty()) {
      if (auto prompt = user_prompt_text(value)) {
        summary.first_prompt = clip_to_chars(*prompt, kFirstPromptChars);
      }
    }
  }

  // A title set by hand beats a generated one, and the first prompt is the last resort, clipped a
  // second time to title length.
  if (!custom_title.empty()) {
    summary.title = std::move(custom_title);
    summary.title_source = "custom";
  } else if (!ai_title.empty()) {
    summary.title = std::move(ai_title);
    summary.title_source = "ai";
  } else if (!summary.first_prompt.empty()) {
    summary.title = clip_to_chars(summary.first_prompt, kPromptTitleChars);
    summary.title_source = "prompt";
  } else {
    summary.title_source = "none";
  }
  return summary;
}

// The size is only that at listing time; the file may grow before it is read.
std::optional<MemoryMarkdownEntry> memory_markdown_entry(const fs::directory_entry& entry) {
  std::error_code error;
  fs::file_status status = entry.symlink_status(error);
  // Only plain files: a folder or link is never a memory file, and reading a FIFO or device would
  // block or never end.
  if (error || status.type() != fs::file_type::regular) return std::nullopt;
  // The name is repaired for display and may differ from the name on disk, so the entry also
  // carries the untouched path for opening the file.
  std::string name = base::utf8_decode_lossy(entry.path().filename().native());
  if (!name.ends_with(".md")) return std::nullopt;
  uintmax_t size = entry.file_size(error);
  if (error) return std::nullopt;
  return MemoryMarkdownEntry{std::move(name), entry.path(), static_cast<uint64_t>(size)};
}

}  // namespace qor::agent
