#include "qor/base/json_parse.h"

namespace qor::base {

nlohmann::json parse_json_nested_within(std::string_view text, std::size_t max_depth) {
  bool too_deep = false;
  // The callback sees each array and object start with the number of levels already open; once
  // one is too deep nothing more is kept, so the parse itself stays flat.
  auto within = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    if ((event == nlohmann::json::parse_event_t::object_start ||
         event == nlohmann::json::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= max_depth) {
      too_deep = true;
    }
    return !too_deep;
  };
  nlohmann::json value = nlohmann::json::parse(text, within, /*allow_exceptions=*/false);
  if (too_deep) return nlohmann::json(nlohmann::json::value_t::discarded);
  return value;
}

}  // namespace qor::base
