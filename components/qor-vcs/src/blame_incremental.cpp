/*
 * Parses git's incremental blame output into one record per line. feed collects bytes until they
 * hold whole lines and passes these to take_line, which either expects the first line of an entry
 * or is inside one until its "filename" line. Commit details are stored by id across entries, so a
 * later entry of the same commit finds them again.
 */
#include "blame_incremental.h"

#include <charconv>

#include "commit_text.h"

namespace qor::vcs {
namespace {

bool is_hex_id(std::string_view text) {
  // SHA-1 ids have 40 hex digits and SHA-256 ids 64; upper-case digits are refused.
  if (text.size() != 40 && text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

template <class T>
bool parse_number(std::string_view text, T& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end is compared too: "12x" is
  // refused, as are empty and overflowing numbers.
  return error == std::errc() && end == text.data() + text.size();
}

// The text after "key " when `line` starts with it.
bool field(std::string_view line, std::string_view key, std::string_view& value) {
  // The blank after the key is required, so "author" does not match a line starting with
  // "author-mail".
  if (line.size() < key.size() + 1 || line.substr(0, key.size()) != key ||
      line[key.size()] != ' ') {
    return false;
  }
  value = line.substr(key.size() + 1);
  return true;
}

}  // namespace

bool IncrementalBlameReader::feed(std::string_view bytes, std::vector<VcsBlameLine>& out) {
  if (broken_) return false;
  pending_.append(bytes);
  std::size_t start = 0;
  for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
    if (!take_line(std::string_view(pending_).substr(start, end - start), out)) {
      broken_ = true;
      return false;
    }
  }
  // Keeps the unfinished tail: after "ab\ncd" the line "ab" has been taken and "cd" waits for the
  // next piece.
  pending_.erase(0, start);
  return true;
}

bool IncrementalBlameReader::take_line(std::string_view line, std::vector<VcsBlameLine>& out) {
  if (!in_entry_) {
    // "<id> <source line> <line> <count>"
    std::size_t a = line.find(' ');
    std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    std::size_t c = b == std::string_view::npos ? b : line.find(' ', b + 1);
    std::uint32_t source = 0;
    if (c == std::string_view::npos || !is_hex_id(line.substr(0, a)) ||
        !parse_number(line.substr(a + 1, b - a - 1), source) ||
        !parse_number(line.substr(b + 1, c - b - 1), first_line_) ||
        !parse_number(line.substr(c + 1), count_) || first_line_ == 0) {
      return false;
    }
    commit_.assign(line.substr(0, a));
    in_entry_ = true;
    return true;
  }
  std::string_view value;
  if (field(line, "filename", value)) {
    const CommitDetails& details = details_[commit_];
    for (std::uint32_t n = 0; n < count_; ++n) {
      out.push_back(VcsBlameLine{first_line_ + n, commit_, details.author, details.timestamp,
                                 details.summary});
    }
    in_entry_ = false;
    return true;
  }
  // git writes a commit's names as the commit's encoding header converts them, or as its raw
  // bytes when there is none: those are read as Latin-1 when they are not UTF-8.
  if (field(line, "author", value)) {
    details_[commit_].author = decode_commit_text(value, nullptr);
  } else if (field(line, "summary", value)) {
    details_[commit_].summary = decode_commit_text(value, nullptr);
  } else if (field(line, "committer-time", value)) {
    std::int64_t time = 0;
    // An unreadable time leaves the timestamp as it was, and keys not handled here are skipped;
    // neither breaks the reader.
    if (parse_number(value, time)) details_[commit_].timestamp = time;
  }
  return true;
}

}  // namespace qor::vcs
