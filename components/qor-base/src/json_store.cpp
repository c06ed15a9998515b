/*
 * Reads a store's text from disk and writes it back whole. A file that exists but can't be read as
 * UTF-8 gives a warning and no text, so the caller goes on with defaults. Before such a file is
 * overwritten, json_store_keep_refused can set its bytes aside. Judging the JSON is left to the
 * caller's accepts callback.
 */
#include "qor/base/json_store.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "qor/base/app_data.h"
#include "qor/base/atomic_file.h"
#include "qor/base/utf8.h"

namespace qor::base {

std::optional<std::string> json_store_read_text(const std::filesystem::path& file,
                                                std::string_view kind, const StoreWarn& warn) {
  struct stat st {};
  // A file that stat can't find yields nullopt without a warning; only later failures are
  // reported.
  if (stat(file.c_str(), &st) != 0) return std::nullopt;
  std::string error;
  std::optional<std::string> content = read_file(file, &error);
  if (!content) {
    warn(fmt::format("{}: could not read {} ({}) \u2014 using defaults", kind, file.string(),
                     error));
    return std::nullopt;
  }
  std::string text = std::move(*content);
  if (!utf8_valid(text)) {
    warn(fmt::format(
        "{}: could not read {} (stream did not contain valid UTF-8) \u2014 using defaults", kind,
        file.string()));
    return std::nullopt;
  }
  // Drops a UTF-8 byte order mark, so the text starts with the JSON itself.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

std::string json_store_invalid_warning(const std::filesystem::path& file, std::string_view kind,
                                       std::string_view error) {
  return fmt::format(
      "{}: {} is not valid JSON ({}) \u2014 falling back to defaults, and this file will be "
      "overwritten on the next save",
      kind, file.string(), error);
}

std::optional<std::string> json_store_keep_refused(
    const std::filesystem::path& file, std::string_view kind,
    const std::function<bool(std::string_view text)>& accepts, const StoreWarn& warn,
    unsigned mode) {
  std::string ignored;
  std::optional<std::string> content = read_file(file, &ignored);
  if (!content) return std::nullopt;
  std::string_view text = *content;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // The && keeps accepts from ever seeing invalid UTF-8.
  if (utf8_valid(text) && accepts(text)) return std::nullopt;
  std::filesystem::path copy = file;
  copy += ".invalid";
  // Writes *content, not text, so the copy keeps the byte order mark too. A failed copy is
  // returned, which lets the caller hold back the overwrite.
  if (auto failure = write_store_file_atomic(copy, *content, mode)) return failure;
  warn(fmt::format("{}: kept a copy of the invalid {} as {} before overwriting it", kind,
                   file.string(), copy.string()));
  return std::nullopt;
}

std::optional<std::string> json_store_save(const std::filesystem::path& file,
                                           std::string_view pretty_text, unsigned mode) {
  if (file.has_parent_path()) {
    if (auto failure = create_private_dirs(file.parent_path())) return failure;
  }
  return write_store_file_atomic(file, pretty_text, mode);
}

}  // namespace qor::base
