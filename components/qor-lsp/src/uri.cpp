/*
 * Turns paths into file URIs, choosing the form by how the path begins. A leading "/" selects this
 * system's rules; everything else goes through the Windows rules, which try a drive, then a server
 * name with a share. Both split the path with components and let append_encoded write each piece
 * percent-encoded after a "/". What fits no form falls back to plain_uri, which turns backslashes
 * into slashes and encodes nothing. The work is purely textual, and ".." pieces stay in the
 * result.
 */
#include "qor/lsp/uri.h"

#include <optional>
#include <vector>

namespace qor::lsp {
namespace {

constexpr std::string_view kHex = "0123456789ABCDEF";

// Which characters separate components: Windows paths take both (verbatim ones only "\\"), paths
// of this system only "/".
enum class Separators { backslash, both, slash };

bool is_separator(char c, Separators separators) {
  switch (separators) {
    case Separators::backslash:
      return c == '\\';
    case Separators::both:
      return c == '\\' || c == '/';
    case Separators::slash:
      return c == '/';
  }
  return false;
}

// The components of `rest`, split at every separator; empty and "." components are dropped.
std::vector<std::string_view> components(std::string_view rest, Separators separators) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Runs one step past the end so that the last piece is stored too: "a//./b" gives "a" and "b".
  // The views point into the caller's text, which must outlive them.
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && !is_separator(rest[i], separators)) continue;
    std::string_view piece = rest.substr(start, i - start);
    if (!piece.empty() && piece != ".") out.push_back(piece);
    start = i + 1;
  }
  return out;
}

void append_encoded(std::string& out, const std::vector<std::string_view>& parts,
                    bool encode_backslash) {
  for (std::string_view part : parts) {
    out += '/';
    out += lsp_encode_uri_segment(part, encode_backslash);
  }
}

// A URL host for a plain server name: ASCII letters lower-cased. Names with a code point a host
// may not hold, or any non-ASCII byte (which would need the international-name mapping), are
// refused, and the whole path then takes the plain form.
std::optional<std::string> url_host(std::string_view name) {
  static constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
  if (name.empty()) return std::nullopt;
  std::string host;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte >= 0x7F || kForbidden.find(c) != std::string_view::npos) {
      return std::nullopt;
    }
    host += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return host;
}

// The separator after the colon is required, so "C:" and "C:x" are no drives. drive_uri relies on
// this when it skips three characters.
bool is_drive(std::string_view text) {
  return text.size() >= 3 &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
         text[1] == ':' && (text[2] == '\\' || text[2] == '/');
}

std::string drive_uri(std::string_view path, Separators separators) {
  std::string out = "file:///";
  out += path[0];
  out += ':';
  auto parts = components(path.substr(3), separators);
  if (parts.empty()) return out + "/";
  append_encoded(out, parts, false);
  return out;
}

// `rest` starts at the server name; nothing when it is no valid UNC path.
std::optional<std::string> unc_uri(std::string_view rest, Separators separators) {
  std::size_t end = 0;
  while (end < rest.size() && !is_separator(rest[end], separators)) ++end;
  auto host = url_host(rest.substr(0, end));
  if (!host) return std::nullopt;
  auto parts = components(rest.substr(end), separators);
  if (parts.empty()) return std::nullopt;
  std::string out = "file://" + *host;
  append_encoded(out, parts, false);
  return out;
}

std::string plain_uri(std::string_view path) {
  std::string slashed(path);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  return (slashed.starts_with('/') ? "file://" : "file:///") + slashed;
}

}  // namespace

std::string lsp_encode_uri_segment(std::string_view segment, bool encode_backslash) {
  static constexpr std::string_view kEncoded = " \"#%/<>?`{}";
  std::string out;
  out.reserve(segment.size());
  for (char c : segment) {
    // Unsigned, so that bytes from 0x80 up pass the range test and index kHex correctly: 0xC3
    // becomes %C3. A "%" already in the name is encoded as well, turning "a%20" into "a%2520".
    auto byte = static_cast<unsigned char>(c);
    bool encode = byte < 0x20 || byte >= 0x7F || kEncoded.find(c) != std::string_view::npos ||
                  (encode_backslash && c == '\\');
    if (!encode) {
      out += c;
      continue;
    }
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

std::string lsp_windows_path_to_uri(std::string_view path) {
  if (path.starts_with("\\\\?\\")) {
    std::string_view rest = path.substr(4);
    if (rest.starts_with("UNC\\")) {
      if (auto uri = unc_uri(rest.substr(4), Separators::backslash)) return *uri;
      return plain_uri(path);
    }
    if (is_drive(rest) && rest[2] == '\\') return drive_uri(rest, Separators::backslash);
    return plain_uri(path);
  }
  if (is_drive(path)) return drive_uri(path, Separators::both);
  bool two_separators = path.size() > 2 && is_separator(path[0], Separators::both) &&
                        is_separator(path[1], Separators::both);
  if (two_separators &&
      !(path[2] == '.' && path.size() > 3 && is_separator(path[3], Separators::both))) {
    if (auto uri = unc_uri(path.substr(2), Separators::both)) return *uri;
  }
  return plain_uri(path);
}

std::string lsp_path_to_uri(std::string_view path) {
  if (!path.starts_with('/')) return lsp_windows_path_to_uri(path);
  std::string out = "file://";
  auto parts = components(path, Separators::slash);
  if (parts.empty()) return out + "/";
  append_encoded(out, parts, true);
  return out;
}

}  // namespace qor::lsp
