/*
 * Maps between file names, leading bytes and media types with two constant tables and a few
 * signatures. The three lookups are independent, and each has a fallback instead of an error. The
 * views they return point at constants, so they outlive the argument.
 */
#include "qor/copilot/mime.h"

#include <string>
#include <utility>

#include "qor/base/text_case.h"

namespace qor::copilot {

namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kXlsx =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
constexpr std::string_view kDocx =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
constexpr std::string_view kPptx =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation";

// Keys must be lower case, because the lookup lowers the path's extension before comparing.
constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
    {"md", "text/markdown"},
    {"7z", "application/x-7z-compressed"},
    {"gz", "application/gzip"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"bmp", "image/bmp"},
    {"webp", "image/webp"},
    {"pdf", "application/pdf"},
    {"csv", "text/csv"},
    {"txt", "text/plain"},
    {"log", "text/plain"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"zip", "application/zip"},
    {"tar", "application/x-tar"},
    {"json", "application/json"},
    {"xlsx", kXlsx},
    {"docx", kDocx},
    {"pptx", kPptx},
};

// Holds one preferred extension per type, so the round trip is not exact: jpeg comes back as jpg
// and log as txt.
constexpr std::pair<std::string_view, std::string_view> kExtensionByType[] = {
    {"text/csv", "csv"},
    {"text/html", "html"},
    {"text/plain", "txt"},
    {"text/markdown", "md"},
    {"image/png", "png"},
    {"image/gif", "gif"},
    {"image/bmp", "bmp"},
    {"image/jpeg", "jpg"},
    {"image/webp", "webp"},
    {"image/svg+xml", "svg"},
    {"application/zip", "zip"},
    {"application/pdf", "pdf"},
    {"application/json", "json"},
    {kXlsx, "xlsx"},
    {kDocx, "docx"},
    {kPptx, "pptx"},
};

}  // namespace

std::string_view mime_type_for_extension(std::string_view path) {
  // Without a slash the search gives npos, and adding 1 wraps to 0, which keeps the whole path as
  // the name.
  std::string_view name = path.substr(path.find_last_of('/') + 1);
  std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, so ".md" has no extension. Otherwise the last dot decides:
  // "x.tar.gz" is looked up as gz.
  if (dot == std::string_view::npos || dot == 0) return kOctetStream;
  std::string extension = base::ascii_lower(name.substr(dot + 1));
  for (const auto& [ext, type] : kByExtension) {
    if (ext == extension) return type;
  }
  return kOctetStream;
}

std::string_view mime_from_magic(std::string_view bytes) {
  if (bytes.size() >= 4) {
    // Office files are zip archives, so a docx is reported as zip here; only its extension tells
    // it apart.
    if (bytes.starts_with("PK\x03\x04")) return "application/zip";
    if (bytes.starts_with("%PDF")) return "application/pdf";
    if (bytes.starts_with("\x89PNG")) return "image/png";
  }
  // This signature has three bytes, so it stands outside the four-byte check.
  if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  return kOctetStream;
}

// The comparison is exact: "text/html; charset=utf-8" or "Image/PNG" gives bin, so parameters and
// capitals must be gone beforehand.
std::string_view extension_for_mime(std::string_view mime) {
  for (const auto& [type, ext] : kExtensionByType) {
    if (type == mime) return ext;
  }
  return "bin";
}

}  // namespace qor::copilot
