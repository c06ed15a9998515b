/*
 * Maps a path's extension to a language identifier by a lookup in a fixed table, ignoring ASCII
 * letter case.
 */
#include "qor/lsp/language.h"

#include <array>
#include <string>
#include <utility>

namespace qor::lsp {

std::optional<std::string_view> lsp_language_id_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kExtensions = {{
      {"rs", "rust"},
      {"py", "python"},
      {"ts", "typescript"},
      {"tsx", "typescriptreact"},
      {"js", "javascript"},
      {"jsx", "javascriptreact"},
      {"php", "php"},
  }};
  std::size_t dot = path.rfind('.');
  // With no dot the whole path is the piece, so a bare "rs" gives "rust"; "a.b/rs" yields "b/rs",
  // which is too long to match.
  std::string_view piece = dot == std::string_view::npos ? path : path.substr(dot + 1);
  // Longer than any listed extension: not worth lower-casing.
  if (piece.empty() || piece.size() > 3) return std::nullopt;
  std::string lower(piece);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [extension, id] : kExtensions) {
    if (lower == extension) return id;
  }
  return std::nullopt;
}

}  // namespace qor::lsp
