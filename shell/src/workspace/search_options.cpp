/*
 * Turns the JSON form of the search options into a SearchOptions value and writes the search hits
 * back out as JSON text. A command's argument enters through read_search_options, which hands it
 * to search_options_from_json; that sends each field to a small reader for its kind. The readers
 * return false and leave a sentence in the shared error string, and the first failure ends the
 * read.
 */
#include "workspace/search_options.h"

#include <nlohmann/json.hpp>

#include "core/command.h"
#include "qor/base/json_writer.h"

namespace qor::shell {
namespace {

// How the value reader names what it found, e.g. `string "x"` or `integer `5``.
std::string found_text(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      return "string " + value.dump();
    case nlohmann::json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + found_text(value) + ", expected " + std::string(expected);
}

// Only a JSON boolean passes: 1, "true" and null are all refused, and the field then keeps its
// value.
bool read_flag(const nlohmann::json& value, bool& out, std::string* error) {
  if (!value.is_boolean()) {
    *error = invalid_type(value, "a boolean");
    return false;
  }
  out = value.get<bool>();
  return true;
}

bool read_count(const nlohmann::json& value, std::size_t& out, std::string* error) {
  // This test must come first, since is_number_integer is also true for unsigned values. A parsed
  // 50 is stored unsigned and accepted, -1 gets the "invalid value" sentence, and 2.0 is refused
  // as a floating point.
  if (value.is_number_unsigned()) {
    out = value.get<std::size_t>();
    return true;
  }
  if (value.is_number_integer()) {
    *error = "invalid value: integer `" + value.dump() + "`, expected usize";
    return false;
  }
  *error = invalid_type(value, "usize");
  return false;
}

bool read_pattern(const nlohmann::json& value, std::optional<std::string>& out,
                  std::string* error) {
  // Null clears the pattern, whereas the flags and the count refuse null.
  if (value.is_null()) {
    out.reset();
    return true;
  }
  if (!value.is_string()) {
    *error = invalid_type(value, "a string");
    return false;
  }
  out = value.get<std::string>();
  return true;
}

}  // namespace

bool search_options_from_json(const nlohmann::json& value, search::SearchOptions& options,
                              std::string* error) {
  // Clears whatever the caller passed in, so absent fields hold defaults. After a failure, the
  // fields read before the bad one stay set.
  options = {};
  // The index is both a position in kKeys and a position in the array form, so the cases and kKeys
  // must keep the same order.
  auto field = [&](std::size_t index, const nlohmann::json& item) {
    switch (index) {
      case 0:
        return read_flag(item, options.case_sensitive, error);
      case 1:
        return read_flag(item, options.whole_word, error);
      case 2:
        return read_flag(item, options.use_regex, error);
      case 3:
        return read_count(item, options.max_results, error);
      case 4:
        return read_pattern(item, options.include_pattern, error);
      default:
        return read_pattern(item, options.exclude_pattern, error);
    }
  };
  static constexpr const char* kKeys[] = {"caseSensitive", "wholeWord",      "useRegex",
                                          "maxResults",    "includePattern", "excludePattern"};
  if (value.is_object()) {
    // Goes by kKeys, not by the object's own order: with both maxResults and useRegex wrong, the
    // error is about useRegex.
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
      auto found = value.find(kKeys[i]);
      if (found != value.end() && !field(i, *found)) return false;
    }
    return true;
  }
  if (value.is_array()) {
    // A shorter array is fine: [true, false] sets the first two fields and leaves the other four
    // at their defaults.
    if (value.size() > std::size(kKeys)) {
      *error =
          "invalid length " + std::to_string(value.size()) + ", expected fewer elements in array";
      return false;
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!field(i, value[i])) return false;
    }
    return true;
  }
  *error = invalid_type(value, "struct SearchOptions");
  return false;
}

search::SearchOptions read_search_options(Invocation& call, std::string_view key) {
  search::SearchOptions options;
  std::optional<nlohmann::json> value = call.opt<nlohmann::json>(key);
  if (!value) return options;
  std::string error;
  if (!search_options_from_json(*value, options, &error)) call.invalid_arg(key, error);
  return options;
}

std::string content_matches_json(const std::vector<search::ContentMatch>& hits) {
  base::JsonWriter out;
  out.begin_array();
  // Keys come out in call order, where a default nlohmann::json object would sort them; no hits
  // give an empty array.
  for (const search::ContentMatch& hit : hits) {
    out.begin_object();
    out.key("path").string(hit.path);
    out.key("line").number(hit.line);
    out.key("column").number(hit.column);
    out.key("text").string(hit.text);
    out.end_object();
  }
  out.end_array();
  return std::move(out).take();
}

}  // namespace qor::shell
