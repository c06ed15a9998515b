#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qor::shell {

// One file of the page, compressed as one Brotli stream when the program was built.
struct EmbeddedAsset {
  std::string_view key;  // path inside the page build with a leading "/", e.g. "/index.html"
  const unsigned char* data;
  std::size_t size;
  std::size_t unpacked_size;
};

// The table compiled into the program (generated from the page build), sorted by key.
std::span<const EmbeddedAsset> embedded_assets();

// Read-only, safe from any thread. Nothing is unpacked ahead of time or kept: each lookup unpacks
// its entry into a buffer of the caller's.
class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedAsset> entries) : entries_(entries) {}

  // The unpacked bytes of `key` (with its leading "/"), or nothing.
  std::optional<std::string> lookup(std::string_view key) const;
  std::span<const EmbeddedAsset> entries() const { return entries_; }

 private:
  std::span<const EmbeddedAsset> entries_;
};

struct ServedAsset {
  std::string bytes;
  std::string content_type;
};

// One request on qor://localhost/: the path without one trailing "/" (empty: index.html), then
// the path + ".html", the path + "/index.html", and last index.html itself, so a single-page
// route always gets the entry document. Nothing only for a table without index.html.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path);

// "text/html" for html, "text/javascript" for js, "text/css" for css, by the name's extension.
std::string content_type_for(std::string_view key);

}  // namespace qor::shell
