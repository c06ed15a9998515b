#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "qor/search/content_search.h"

namespace qor::shell {

class Invocation;

// Reads `SearchOptions` from its JSON form: an object with camelCase keys (unknown ones ignored)
// or an array of the fields in their order; absent fields take their defaults. Gives the
// reader's message through `error` for a value of the wrong kind.
bool search_options_from_json(const nlohmann::json& value, search::SearchOptions& options,
                              std::string* error);

// The optional argument `key` of `call` (absent or null: all defaults); refuses it with the
// shell's "invalid args" text when it cannot be read.
search::SearchOptions read_search_options(Invocation& call, std::string_view key);

// The hits in their page form: [{path, line, column, text}, ...] in this key order.
std::string content_matches_json(const std::vector<search::ContentMatch>& hits);

}  // namespace qor::shell
