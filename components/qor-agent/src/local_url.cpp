/*
 * Scans text for the address of a server on the local machine and for phrases suggesting that a
 * server has come up. find_local_url tries three sources in order: the first http or https URL
 * whose host is in kLocalHosts, then the first URL with a colon in its authority, then a port
 * number near the word "listening". has_ready_words is a separate search for the phrases in
 * kReadyPhrases. Nothing is kept between calls, so a result depends on the given text alone.
 */
#include "qor/agent/local_url.h"

#include <array>

#include "command_words.h"
#include "qor/base/text_case.h"
#include "qor/base/utf8.h"

namespace qor::agent {

namespace {

// Compared whole and case-sensitively with the host. The IPv6 entries keep their brackets because
// the host is cut from the URL with them.
constexpr std::array<std::string_view, 5> kLocalHosts = {"localhost", "127.0.0.1", "0.0.0.0",
                                                         "[::1]", "[::]"};
// Entries must be lower case, since has_ready_words looks for them in a lowercased copy of the
// text.
constexpr std::array<std::string_view, 10> kReadyPhrases = {"listening",
                                                            "ready in",
                                                            "server running",
                                                            "started server",
                                                            "development server at",
                                                            "running on",
                                                            "compiled successfully",
                                                            "watching for",
                                                            "press ctrl+c",
                                                            "press ctrl-c"};

bool is_end_char(char32_t c) {
  return c == '"' || c == '\'' || c == ',' || c == '<' || c == '>' || c == '`' ||
         qor::base::is_unicode_white_space(c);
}

// Decodes one UTF-8 character at `i`, advancing `i`; an ill-formed byte counts as itself. Not
// base::next_scalar: this reading trusts continuation bytes unchecked and gives a stray byte its
// own value (a lone 0x85 ends a URL), and where URLs and the 40-character window end follows it.
char32_t next_lenient_char(std::string_view text, std::size_t& i) {
  auto lead = static_cast<unsigned char>(text[i]);
  std::size_t len = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 1;
  // A sequence cut short by the end of the text is read as a single byte, so `i` never passes
  // text.size().
  if (len == 1 || i + len > text.size()) {
    ++i;
    return lead;
  }
  // The mask drops the length bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. The bytes E2 80 A8 give 0x2, then 0x80, then 0x2028.
  char32_t c = lead & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k)
    c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += len;
  return c;
}

bool is_trailing(char c) { return c == '.' || c == ')' || c == ']' || c == ';' || c == ':'; }

// "Listening on port 3000" gives port 3000 on localhost. An occurrence without a usable port is
// passed over and the next one is tried.
std::optional<std::string> listening_port(std::string_view text) {
  std::string lower = base::ascii_lower(text);
  std::size_t at = lower.find("listening");
  while (at != std::string::npos) {
    // 40 characters from the occurrence; the digits and markers looked for are ASCII, so a
    // character boundary only matters for where the window ends.
    std::size_t end = at;
    for (int count = 0; count < 40 && end < lower.size(); ++count) next_lenient_char(lower, end);
    std::string_view window = std::string_view(lower).substr(at, end - at);
    std::optional<std::string_view> port;
    // A rejected run of digits is skipped whole: in "listening: 7 workers, 8080" the 7 is too
    // short and 8080 is taken.
    for (std::size_t i = 0; i < window.size() && !port;) {
      if (window[i] < '0' || window[i] > '9') {
        ++i;
        continue;
      }
      std::size_t start = i;
      while (i < window.size() && window[i] >= '0' && window[i] <= '9') ++i;
      std::string_view run = window.substr(start, i - start);
      // The length is tested first so that std::stoul cannot throw on a run too long for its type;
      // 70000 passes that test and fails on its value.
      if (run.size() >= 2 && run.size() <= 5 && std::stoul(std::string(run)) < 65536) port = run;
    }
    // A number alone is too weak a sign: "listening for 20 seconds" has neither "port" nor a colon
    // and yields nothing.
    if (port && (window.find("port") != std::string_view::npos ||
                 window.find(':') != std::string_view::npos)) {
      return "http://localhost:" + std::string(*port);
    }
    at = lower.find("listening", at + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> find_local_url(std::string_view text) {
  std::optional<std::string> fallback;
  for (std::size_t at = text.find("http"); at != std::string_view::npos;
       at = text.find("http", at + 1)) {
    std::string_view rest = text.substr(at);
    // The length of the scheme is also the offset of the authority; 0 marks an "http" that starts
    // no URL, as in "httpd".
    std::size_t scheme = rest.starts_with("http://") ? 7 : rest.starts_with("https://") ? 8 : 0;
    if (scheme == 0) continue;
    std::size_t end = scheme;
    while (end < rest.size()) {
      // `next` is a trial position, so `end` stays in front of the ending character and the
      // candidate leaves it out.
      std::size_t next = end;
      if (is_end_char(next_lenient_char(rest, next))) break;
      end = next;
    }
    // Punctuation of the surrounding sentence is then stripped, so "localhost:3000)." ends as
    // "localhost:3000"; the scheme itself is never cut into.
    std::string_view candidate = rest.substr(0, end);
    while (candidate.size() > scheme && is_trailing(candidate.back())) candidate.remove_suffix(1);
    std::string_view authority = candidate.substr(scheme);
    authority = authority.substr(0, authority.find('/'));
    std::string_view host = authority;
    std::size_t colon = authority.rfind(':');
    // The part after the last colon is dropped only when it is a port. In "[::1]/" that part is
    // "1]", so the host stays whole.
    if (colon != std::string_view::npos && all_digits(authority.substr(colon + 1))) {
      host = authority.substr(0, colon);
    }
    if (host.empty()) continue;
    for (std::string_view local : kLocalHosts) {
      if (host != local) continue;
      std::string url(candidate);
      if (local == "0.0.0.0" || local == "[::]")
        url.replace(url.find(local), local.size(), "localhost");
      return url;
    }
    // Only the first such URL is kept, and the scan goes on because a local URL further along
    // still wins. The fallback's host need not be local.
    if (!fallback && authority.find(':') != std::string_view::npos)
      fallback = std::string(candidate);
  }
  if (fallback) return fallback;
  return listening_port(text);
}

bool has_ready_words(std::string_view text) {
  std::string lower = base::ascii_lower(text);
  for (std::string_view phrase : kReadyPhrases) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

}  // namespace qor::agent
