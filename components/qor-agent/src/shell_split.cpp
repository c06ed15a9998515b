#include "qor/agent/shell_split.h"

#include <utility>

#include "qor/base/utf8.h"

namespace qor::agent {
namespace {

// The scalar that starts at `at` and its length in bytes; a byte that starts no well-formed
// sequence stands for itself (it is never white space).
std::pair<char32_t, std::size_t> scalar_at(std::string_view text, std::size_t at) {
  auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  std::string_view sequence = text.substr(at, length);
  if (length == 1 || sequence.size() != length || !base::utf8_valid(sequence)) return {0xFFFD, 1};
  char32_t scalar = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    scalar = (scalar << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3F);
  }
  return {scalar, length};
}

class Splitter {
 public:
  explicit Splitter(std::string_view text) : text_(text) {}

  std::optional<ShellWords> run() {
    std::size_t at = 0;
    while (at < text_.size()) {
      char c = text_[at];
      if (c == '\'') {
        std::size_t close = text_.find('\'', at + 1);
        if (close == std::string_view::npos) return std::nullopt;
        word_.append(text_.substr(at + 1, close - at - 1));
        started_ = true;
        at = close + 1;
      } else if (c == '"') {
        std::optional<std::size_t> after = double_quoted(at + 1);
        if (!after) return std::nullopt;
        at = *after;
      } else if (c == '\\') {
        if (at + 1 == text_.size()) {
          word_ += c;  // nothing follows for it to escape, so the shell keeps it
          started_ = true;
        } else if (text_[at + 1] != '\n') {  // a backslash and a line end vanish together
          word_ += text_[at + 1];
          started_ = true;
        }
        at += 2;
      } else if (c == '#' && !started_) {
        // A comment: the shell reads none of it, not even its quotes, up to the line's end.
        at = text_.find('\n', at);
        if (at == std::string_view::npos) at = text_.size();
      } else if (c == '\n' || c == '\r') {
        // A new line starts a new command, as ";" does: a trusted host must not carry a second,
        // local command on the next line.
        operator_word(";");
        ++at;
      } else if (c == ';') {
        operator_word(";");
        ++at;
      } else if (c == '|' || c == '&') {
        bool doubled = at + 1 < text_.size() && text_[at + 1] == c;
        operator_word(text_.substr(at, doubled ? 2 : 1));
        at += doubled ? 2 : 1;
      } else {
        auto [scalar, length] = scalar_at(text_, at);
        if (base::is_unicode_white_space(scalar)) {
          end_word();
        } else {
          if (c == '(' || c == ')' || c == '<' || c == '>' || c == '`' ||
              (c == '$' && at + 1 < text_.size() && text_[at + 1] == '(')) {
            words_.special = true;
          }
          if (c == '$' || c == '`' || c == '*' || c == '?' || c == '[' || c == '{') {
            words_.unmodelled = true;
          }
          word_.append(text_.substr(at, length));
          started_ = true;
        }
        at += length;
      }
    }
    end_word();
    return std::move(words_);
  }

 private:
  // Reads a double-quoted part whose text starts at `at`; gives the position after the closing
  // quote, or nothing when there is none.
  std::optional<std::size_t> double_quoted(std::size_t at) {
    started_ = true;
    while (at < text_.size()) {
      char c = text_[at];
      if (c == '"') return at + 1;
      if (c == '\\') {
        if (at + 1 >= text_.size()) return std::nullopt;
        char next = text_[at + 1];
        if (next == '\n') {
          at += 2;
          continue;
        }
        if (next == '$' || next == '`' || next == '"' || next == '\\') {
          word_ += next;
          at += 2;
          continue;
        }
      }
      if (c == '`' || (c == '$' && at + 1 < text_.size() && text_[at + 1] == '(')) {
        words_.special = true;
      }
      if (c == '`' || c == '$') words_.unmodelled = true;
      word_ += c;
      ++at;
    }
    return std::nullopt;
  }

  void end_word() {
    if (started_) words_.tokens.push_back(std::move(word_));
    word_.clear();
    started_ = false;
  }

  void operator_word(std::string_view word) {
    end_word();
    words_.tokens.emplace_back(word);
  }

  std::string_view text_;
  ShellWords words_;
  std::string word_;
  bool started_ = false;  // a word is open, even an empty quoted one
};

}  // namespace

std::optional<ShellWords> shell_split(std::string_view text) { return Splitter(text).run(); }

}  // namespace qor::agent
