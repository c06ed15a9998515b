/*
 * Builds the parameters and reads the replies for finding a page's file input over DevTools DOM
 * commands; it sends nothing itself. The id from document_root goes into query_params, the reply
 * to that query into selector_match, and the node found there into set_files_params.
 * search_goes_on limits the time for further passes, and the last two functions word the outcome.
 */
#include "qor/copilot/file_input_search.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "qor/base/json_reader.h"
#include "qor/base/json_writer.h"

namespace qor::copilot {

using nlohmann::json;

namespace {

// A JSON number that is a whole number, as node ids are.
std::optional<std::int64_t> whole_number(const json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    double d = value.get<double>();
    // The bound lies just under 2^53, so the double is an exact whole number and the cast stays in
    // range. 5.0 gives 5; 5.5 gives nothing.
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e15) {
      return static_cast<std::int64_t>(d);
    }
  }
  return std::nullopt;
}

}  // namespace

bool search_goes_on(std::chrono::milliseconds elapsed) {
  // The cast drops the fraction of a second, so 7999 ms counts as 7 and the search goes on, while
  // 8000 ms ends it.
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() <= 7;
}

base::Outcome<std::int64_t> document_root(std::string_view reply_text) {
  auto parsed = base::json_parse(reply_text);
  if (!parsed) return base::Outcome<std::int64_t>::failure("DOM.getDocument: " + parsed.error());
  const json& reply = parsed.value();
  if (reply.is_object()) {
    auto root = reply.find("root");
    if (root != reply.end() && root->is_object()) {
      auto id = root->find("nodeId");
      if (id != root->end()) {
        if (auto whole = whole_number(*id)) return base::Outcome<std::int64_t>::success(*whole);
      }
    }
  }
  return base::Outcome<std::int64_t>::failure("DOM.getDocument returned no root nodeId");
}

// Only unreadable JSON is a failure. A reply without nodeIds succeeds with no node, since a
// selector that finds nothing is a normal result of a pass.
base::Outcome<SelectorMatch> selector_match(std::string_view selector,
                                            std::string_view reply_text) {
  auto parsed = base::json_parse(reply_text);
  if (!parsed) {
    return base::Outcome<SelectorMatch>::failure("DOM.querySelectorAll " + std::string(selector) +
                                                 ": " + parsed.error());
  }
  const json& reply = parsed.value();
  SelectorMatch match;
  match.selector = std::string(selector);
  if (reply.is_object()) {
    auto ids = reply.find("nodeIds");
    if (ids != reply.end() && ids->is_array()) {
      match.matched = ids->size();
      for (const auto& id : *ids) {
        auto whole = whole_number(id);
        // Zero names no node in DevTools. For [0, 14, 15] matched is 3, as it counts every entry,
        // and node is 14.
        if (whole && *whole != 0) {
          match.node = whole;
          break;
        }
      }
    }
  }
  return base::Outcome<SelectorMatch>::success(std::move(match));
}

std::string query_params(std::int64_t root, std::string_view selector) {
  base::JsonWriter w;
  w.begin_object().key("nodeId").number(root).key("selector").string(selector).end_object();
  return std::move(w).take();
}

std::string set_files_params(std::int64_t node, const std::vector<std::string>& paths) {
  base::JsonWriter w;
  w.begin_object().key("nodeId").number(node).key("files").begin_array();
  for (const auto& path : paths) w.string(path);
  w.end_array().end_object();
  return std::move(w).take();
}

// Lists each selector with its count, for example "`input` matched 0", so the reader can tell a
// missing control from one that matched without a usable node.
std::string no_file_input_text(std::chrono::milliseconds elapsed,
                               const std::vector<SelectorMatch>& last_pass) {
  std::string text =
      "no file input on the page after waiting " + std::to_string(elapsed.count()) + "ms: ";
  for (std::size_t i = 0; i < last_pass.size(); ++i) {
    if (i) text += "; ";
    text += "`" + last_pass[i].selector + "` matched " + std::to_string(last_pass[i].matched);
  }
  return text;
}

std::string slow_input_text(std::chrono::milliseconds elapsed, std::string_view selector) {
  return "the upload control took " + std::to_string(elapsed.count()) +
         "ms to appear; attached via `" + std::string(selector) + "`";
}

}  // namespace qor::copilot
