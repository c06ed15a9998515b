#pragma once
// What a started server announced: the web address to open and whether it says it is up. Text
// only; nothing here opens a connection.
#include <optional>
#include <string>
#include <string_view>

namespace qor::agent {

// The first http(s) address on this machine in `text` (localhost, 127.0.0.1, [::1], and the
// wildcards 0.0.0.0 and [::] rewritten to localhost); else the first other address that names a
// port; else "http://localhost:<port>" from a "listening ... port N" line; else nothing.
std::optional<std::string> find_local_url(std::string_view text);

// True when the text (ASCII letters compared without case) holds one of the phrases servers and
// watchers print once they are up, such as "listening" or "ready in".
bool has_ready_words(std::string_view text);

}  // namespace qor::agent
