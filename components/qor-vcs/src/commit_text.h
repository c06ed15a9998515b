#pragma once

// A commit's author name and subject as `git log` shows them (%an, %s): the bytes decoded from the
// commit's encoding header, or as UTF-8 when they are valid UTF-8, else as Latin-1 (where git
// would pass the raw bytes through); never the empty string for text that has bytes.

#include <git2.h>

#include <string>
#include <string_view>

namespace qor::vcs {

// `bytes` in UTF-8: converted from `encoding` when the commit names one that is not UTF-8 and the
// bytes convert; otherwise kept when valid UTF-8, else read as Latin-1.
std::string decode_commit_text(std::string_view bytes, const char* encoding);

// git's subject: blank lines skipped, then the lines of the first paragraph with their trailing
// white space cut, joined by one blank.
std::string subject_of_message(std::string_view message);

std::string commit_author_name(const git_commit* commit);
std::string commit_subject(const git_commit* commit);

}  // namespace qor::vcs
