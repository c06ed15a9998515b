#pragma once

// The two habits of the JSON store files in the application-data folder (settings.json, the
// recent-projects, session and scratch stores, mirrors.json, ...).
//
// Loading: a missing file gives nothing and logs nothing; an unreadable file, one that is not
// UTF-8 and one that its reader refuses give nothing with one warning each, through `warn`:
//   "<kind>: could not read <path> (<error>) — using defaults"
//   "<kind>: <path> is not valid JSON (<error>) — falling back to defaults, and this file will be
//    overwritten on the next save"
// A leading byte-order mark is dropped. Every call warns anew.
//
// Saving: the folder is created when missing (0700), and the text goes to a sibling temporary
// file that is flushed and renamed over the target, so a crash mid-write never leaves a cut file.
// A store file is the user's as much as the program's: a link to it is written through, a file
// the user made read-only is not replaced (write_store_file_atomic), and a file its reader refuses
// is kept aside before the first save over it (json_store_keep_refused).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qor/base/json_reader.h"

namespace qor::base {

// Receives the text of one warning (callers log it under category "state", level warn).
using StoreWarn = std::function<void(std::string_view warning)>;

// The text of a store file, without a leading byte-order mark; nothing when the file is absent
// (or its metadata cannot be had) or cannot be read as UTF-8 (warned).
std::optional<std::string> json_store_read_text(const std::filesystem::path& file,
                                                std::string_view kind, const StoreWarn& warn);

// The "is not valid JSON" warning of a store whose reader gave `error`.
std::string json_store_invalid_warning(const std::filesystem::path& file, std::string_view kind,
                                       std::string_view error);

// Loads one record with `read_text` (std::string_view -> JsonResult<T>), which reads the whole
// text (only whitespace may follow the record).
template <class ReadText>
auto json_store_load(const std::filesystem::path& file, std::string_view kind, ReadText&& read_text,
                     const StoreWarn& warn)
    -> std::optional<typename std::invoke_result_t<ReadText&, std::string_view>::value_type> {
  std::optional<std::string> text = json_store_read_text(file, kind, warn);
  if (!text) return std::nullopt;
  auto result = read_text(std::string_view(*text));
  if (!result.ok()) {
    warn(json_store_invalid_warning(file, kind, result.error()));
    return std::nullopt;
  }
  return std::move(result).value();
}

// Before a save replaces `file`: when the file's text is one that `accepts` refuses (or is not
// UTF-8), a copy of it is kept as "<file>.invalid" (mode `mode`, replacing an older copy) with the
// warning "<kind>: kept a copy of the invalid <file> as <file>.invalid before overwriting it", so
// a hand edit with one typo is not lost whole. A missing or unreadable file, or one that `accepts`
// takes, is left as it is. Gives nothing, or the failure to keep the copy (the save must not go
// on then).
std::optional<std::string> json_store_keep_refused(
    const std::filesystem::path& file, std::string_view kind,
    const std::function<bool(std::string_view text)>& accepts, const StoreWarn& warn,
    unsigned mode = 0600);

// Writes `pretty_text` (the record's pretty JSON) as the whole content of `file`, atomically,
// creating missing folders above it (write_store_file_atomic). The file gets `mode`
// (credentials-bearing stores keep the default 0600). Gives nothing on success, else the
// operating system's description.
std::optional<std::string> json_store_save(const std::filesystem::path& file,
                                           std::string_view pretty_text, unsigned mode = 0600);

}  // namespace qor::base
