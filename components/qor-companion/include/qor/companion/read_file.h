#pragma once

// Reading a text file for a phone: what the page's file.read answers with.

#include <cstdint>
#include <string>

#include "qor/base/outcome.h"

namespace qor::companion {

// The most file content one answer carries.
inline constexpr std::size_t kReadCap = 524288;

struct FileText {
  std::string text;         // valid UTF-8, at most kReadCap bytes
  std::uint64_t bytes = 0;  // the file's size as the file system reports it
  bool truncated = false;   // the file held more than kReadCap bytes
};

// Refuses a secret-bearing path (as written, with backslashes read as "/", and as the link it
// names resolves), a directory, anything that is not a regular file, and content that is not
// UTF-8; reads at most kReadCap bytes and a few more (to tell a cut character from bad text), so
// neither a huge file nor a device fills memory. The errors are one sentence each; a path that
// cannot be opened gives the operating system's text.
base::Outcome<FileText> read_text_for_companion(const std::string& path);

// {"text","bytes","truncated"} in that order.
std::string file_text_json(const FileText& file);

}  // namespace qor::companion
