/*
 * Turns a request path into page bytes and a content type. serve_asset tries a few candidate keys,
 * the table finds each by binary search and unpacks the hit into a fresh string, and the type
 * follows from the key that matched.
 */
#include "core/assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace qor::shell {

std::optional<std::string> AssetTable::lookup(std::string_view key) const {
  // The search relies on entries being sorted bytewise by key; an unsorted table would miss keys
  // it holds.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const EmbeddedAsset& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return std::nullopt;
  std::string out(it->unpacked_size, '\0');
  std::size_t out_size = out.size();
  if (BrotliDecoderDecompress(it->size, it->data, &out_size,
                              reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != it->unpacked_size) {
    return std::nullopt;
  }
  return out;
}

std::string content_type_for(std::string_view key) {
  auto dot = key.rfind('.');
  auto slash = key.rfind('/');
  std::string_view ext =
      (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
          ? std::string_view()
          : key.substr(dot + 1);
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "ttf") return "font/ttf";
  if (ext == "wasm") return "application/wasm";
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path) {
  std::string clean(path);
  if (!clean.empty() && clean.back() == '/') clean.pop_back();
  if (!clean.empty() && clean.front() == '/') clean.erase(0, 1);
  if (clean.empty()) clean = "index.html";
  const std::string key = "/" + clean;
  // For "/docs/" the candidates are "/docs", "/docs.html" and "/docs/index.html". The type comes
  // from the candidate, so a page found as "/docs.html" is still text/html.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (auto bytes = table.lookup(candidate)) {
      return ServedAsset{std::move(*bytes), content_type_for(candidate)};
    }
  }
  if (auto bytes = table.lookup("/index.html")) return ServedAsset{std::move(*bytes), "text/html"};
  return std::nullopt;
}

}  // namespace qor::shell
