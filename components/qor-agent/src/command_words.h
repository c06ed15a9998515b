#pragma once

// Word tests on command lines, shared by the risk classes and the remote-target count.

#include <string>
#include <string_view>
#include <vector>

namespace qor::agent {

// `text` with ASCII letters A-Z lowered; every other byte kept.
std::string ascii_lower(std::string_view text);

// The maximal runs of ASCII letters, digits, "-", "." and "_" in `text`; every other byte
// separates them (so "ssh.exe", "pg_dump" and ".env" are single words). Views into `text`.
std::vector<std::string_view> command_words(std::string_view text);

}  // namespace qor::agent
