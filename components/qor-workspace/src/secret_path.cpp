#include "qor/workspace/secret_path.h"

#include <array>
#include <string>

#include "qor/base/text_case.h"

namespace qor::workspace {
namespace {

constexpr std::array<std::string_view, 7> kSecretExtensions = {"pem", "key", "pfx",     "p12",
                                                               "jks", "asc", "keystore"};

bool piece_marks_secret(std::string_view piece, std::string& lowered) {
  lowered.assign(piece);
  for (char& c : lowered) c = base::ascii_lower(c);
  std::string_view name = lowered;
  if (name.starts_with(".env") || name.starts_with("id_rsa") || name.starts_with("id_ed25519") ||
      name.find("secret") != std::string_view::npos ||
      name.find("credential") != std::string_view::npos) {
    return true;
  }
  // The extension belongs to the file name; a caller that left a backslash in keeps a folder
  // part before it, which must not lend its dot to the name.
  if (std::size_t slash = name.rfind('\\'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;  // ".pem" and ".." have none
  std::string_view extension = name.substr(dot + 1);
  for (std::string_view secret : kSecretExtensions) {
    if (extension == secret) return true;
  }
  return false;
}

}  // namespace

bool is_secret_bearing_path(std::string_view path) {
  std::string lowered;
  while (true) {
    std::size_t slash = path.find('/');
    if (piece_marks_secret(path.substr(0, slash), lowered)) return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace qor::workspace
