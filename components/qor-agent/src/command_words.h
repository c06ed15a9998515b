#pragma once

// ASCII case, digit and word tests on command lines, path pieces and terminal output, shared by
// the risk classes, the remote-target analysis, the path tests and the local-URL finder.

#include <string>
#include <string_view>
#include <vector>

namespace qor::agent {

// `c` lowered when it is an ASCII letter A-Z, else unchanged.
inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with ASCII letters A-Z lowered; every other byte kept.
std::string ascii_lower(std::string_view text);

// True when `text` is not empty and every byte is an ASCII digit 0-9.
bool all_digits(std::string_view text);

// The maximal runs of ASCII letters, digits, "-", "." and "_" in `text`; every other byte
// separates them (so "ssh.exe", "pg_dump" and ".env" are single words). Views into `text`.
std::vector<std::string_view> command_words(std::string_view text);

}  // namespace qor::agent
