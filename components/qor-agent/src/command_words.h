#pragma once

// ASCII digit and word tests on command lines and terminal output, shared by the risk classes,
// the remote-target analysis and the local-URL finder.

#include <string_view>
#include <vector>

namespace qor::agent {

// True when `text` is not empty and every byte is an ASCII digit 0-9.
bool all_digits(std::string_view text);

// The maximal runs of ASCII letters, digits, "-", "." and "_" in `text`; every other byte
// separates them (so "ssh.exe", "pg_dump" and ".env" are single words). Views into `text`.
std::vector<std::string_view> command_words(std::string_view text);

}  // namespace qor::agent
