/*
 * Turns the raw bytes of commit names and messages into UTF-8 and cuts out the subject. Decoding
 * goes from the commit's named encoding through plain UTF-8 to Latin-1, which accepts any byte, so
 * it has no failure to report. The two functions that take a commit fetch the bytes and the
 * encoding header from libgit2 and build on this.
 */
#include "commit_text.h"

#include <iconv.h>
#include <strings.h>

#include <cerrno>

#include "qor/base/utf8.h"

namespace qor::vcs {
namespace {

// A missing or empty header counts as UTF-8, git's default, and so skips iconv.
bool names_utf8(const char* encoding) {
  return encoding == nullptr || *encoding == '\0' || strcasecmp(encoding, "utf-8") == 0 ||
         strcasecmp(encoding, "utf8") == 0;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Splits the byte over two: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9, the UTF-8
      // form of "é".
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The bytes converted by iconv, or false when the encoding is unknown or a byte does not convert.
bool convert(std::string_view bytes, const char* encoding, std::string& out) {
  iconv_t converter = iconv_open("UTF-8", encoding);
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  // Four output bytes for each input byte, and a little for the flush; should the room still run
  // out, iconv reports an error and the result is false.
  out.assign(bytes.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char* to = out.data();
  std::size_t to_left = out.size();
  // The second call, without input, writes out what a stateful encoding still holds back.
  bool ok = iconv(converter, &in, &in_left, &to, &to_left) != static_cast<std::size_t>(-1) &&
            iconv(converter, nullptr, nullptr, &to, &to_left) != static_cast<std::size_t>(-1);
  iconv_close(converter);
  out.resize(out.size() - to_left);
  return ok && in_left == 0;
}

bool git_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string decode_commit_text(std::string_view bytes, const char* encoding) {
  std::string converted;
  if (!names_utf8(encoding) && convert(bytes, encoding, converted)) return converted;
  if (base::utf8_valid(bytes)) return std::string(bytes);
  return latin1_to_utf8(bytes);
}

// "\n\nFix a  \nand b\n\nBody" gives "Fix a and b": leading blank lines are skipped, and the first
// blank line after text ends the subject.
std::string subject_of_message(std::string_view message) {
  std::string subject;
  bool started = false;
  while (!message.empty()) {
    std::size_t end = message.find('\n');
    std::size_t next = end == std::string_view::npos ? message.size() : end + 1;
    std::string_view line = message.substr(0, next);
    message.remove_prefix(next);
    while (!line.empty() && git_space(line.back())) line.remove_suffix(1);
    if (line.empty()) {
      if (started) break;
      continue;
    }
    if (started) subject += ' ';
    subject.append(line);
    started = true;
  }
  return subject;
}

std::string commit_author_name(const git_commit* commit) {
  const git_signature* author = git_commit_author(commit);
  if (author == nullptr || author->name == nullptr) return {};
  return decode_commit_text(author->name, git_commit_message_encoding(commit));
}

std::string commit_subject(const git_commit* commit) {
  const char* raw = git_commit_message_raw(commit);
  if (raw == nullptr) return {};
  const char* encoding = git_commit_message_encoding(commit);
  std::string converted;
  // The whole message is converted before the subject is cut, because in the named encoding a
  // newline byte need not stand for a line end.
  if (!names_utf8(encoding) && convert(raw, encoding, converted)) {
    return subject_of_message(converted);
  }
  // Without a usable header only the subject's own bytes decide between UTF-8 and Latin-1.
  return decode_commit_text(subject_of_message(raw), nullptr);
}

}  // namespace qor::vcs
