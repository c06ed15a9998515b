/*
 * Turns a folder path into a short file name that stays the same from run to run. path_key_text
 * first brings spellings of one folder to a common text; the last name of that text gives the
 * readable slug, and the hash of the whole text tells apart folders with equal names. Stored files
 * are found again by these keys, so a change to any of the steps makes existing ones unreachable.
 */
#include "stores/workspace_key.h"

#include <fmt/format.h>

#include <vector>

#include "qor/base/text_case.h"
#include "qor/base/utf8.h"

namespace qor::shell {
namespace {

constexpr std::size_t kSlugLimit = 32;

bool is_separator(char c, PathRules rules) {
  return c == '/' || (rules == PathRules::windows && c == '\\');
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of a Windows prefix at the start of `path`: a drive ("C:"), a share
// ("\\server\share"), or a verbatim or device form ("\\?\C:", "\\?\UNC\server\share", "\\.\COM1").
std::size_t windows_prefix_length(std::string_view path) {
  auto sep = [](char c) { return c == '/' || c == '\\'; };
  auto skip_name = [&](std::size_t at) {
    while (at < path.size() && !sep(path[at])) ++at;
    return at;
  };
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return 2;
  if (path.size() < 2 || !sep(path[0]) || !sep(path[1])) return 0;
  if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && sep(path[3])) {
    std::string_view rest = path.substr(4);
    // Four bytes of "\\?\" and two of the drive make 6.
    if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':') return 6;
    if (path[2] == '?' && rest.size() >= 4 && base::to_lower(rest.substr(0, 3)) == "unc" &&
        sep(rest[3])) {
      // "\\?\UNC\" is 8 bytes long, so the server name starts at 8. For "\\?\UNC\srv\share" it
      // ends at 11, the share runs from 12, and the prefix is 17 bytes.
      std::size_t server_end = skip_name(8);
      return server_end < path.size() ? skip_name(server_end + 1) : server_end;
    }
    return skip_name(4);
  }
  std::size_t server_end = skip_name(2);
  // A share without a second name, such as "\\srv", is a prefix as a whole.
  return server_end < path.size() ? skip_name(server_end + 1) : server_end;
}

}  // namespace

std::uint64_t fnv1a_64(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // Read as unsigned so that bytes above 0x7f are not sign-extended into the upper bits of the
  // hash. The multiplication wraps modulo 2^64, as FNV-1a requires.
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string path_key_text(std::string_view path, PathRules rules) {
  std::string text(path);
  if (rules == PathRules::windows) {
    // Must come before the trim below, which only knows "/"; otherwise "C:\Home\" would keep its
    // last separator.
    for (char& c : text) {
      if (c == '\\') c = '/';
    }
  }
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (rules == PathRules::windows) text = base::to_lower(text);
  return text;
}

std::optional<std::string> final_name_component(std::string_view path, PathRules rules) {
  if (rules == PathRules::windows) path.remove_prefix(windows_prefix_length(path));
  std::optional<std::string_view> last;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = at;
    while (end < path.size() && !is_separator(path[end], rules)) ++end;
    std::string_view name = path.substr(at, end - at);
    // Empty names come from doubled or trailing separators. "/a/b/." gives "b".
    if (!name.empty() && name != ".") last = name;
    at = end + 1;
  }
  // Only a final ".." matters: "/a/../b" gives "b", "/a/.." nothing.
  if (!last || *last == "..") return std::nullopt;
  return std::string(*last);
}

std::string workspace_key(std::string_view folder, PathRules rules) {
  std::string text = path_key_text(folder, rules);
  std::string name = base::utf8_decode_lossy(final_name_component(text, rules).value_or(""));
  std::string slug;
  for (char c : name) {
    if (slug.size() == kSlugLimit) break;
    // Other characters are dropped, not replaced, and do not count towards the limit: "my app.v2"
    // becomes "myappv2".
    if (is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_') slug.push_back(c);
  }
  // The root "/" trims to an empty text, so its slug is empty and its key is "-cbf29ce484222325",
  // the hash's starting value.
  return fmt::format("{}-{:016x}", slug, fnv1a_64(text));
}

}  // namespace qor::shell
