#pragma once
// File changes an agent asks for: fs/write and fs/edit, the exact-text replacement, and the
// write that happens only after the user (or the session's policy) approved it.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qor/agent/host_tools.h"

namespace qor::agent {

// The file text with the one occurrence of `old_string` replaced by `new_string`, or the sentence
// saying why not (empty old string, no match, several matches). When the file uses CRLF and the
// old string does not, the line feeds of both strings become CRLF first.
std::variant<std::string, std::string> exact_text_replace(std::string_view text,
                                                          std::string_view old_string,
                                                          std::string_view new_string);

HostToolOutcome host_fs_write(HostTools& tools, const nlohmann::json& params);
HostToolOutcome host_fs_edit(HostTools& tools, const nlohmann::json& params);

}  // namespace qor::agent
