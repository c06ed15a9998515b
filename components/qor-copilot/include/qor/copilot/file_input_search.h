#pragma once

// Finding the page's file input through DevTools node ids, afresh on every attach: the page
// re-renders its composer, so an id from an earlier call may name nothing.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/outcome.h"

namespace qor::copilot {

// Tried in this order in every pass.
inline constexpr std::string_view kFileInputSelectors[] = {"input[type=file]#upload-file-button",
                                                           "input[type=file]"};
inline constexpr std::chrono::milliseconds kSearchPause{150};
inline constexpr std::chrono::milliseconds kSlowInput{150};
inline constexpr std::string_view kDocumentParams = "{\"depth\":0}";

// A new pass starts only while the whole seconds since the search began are at most 7, so the
// search ends with the first pass that finishes 8 s or more after it began.
bool search_goes_on(std::chrono::milliseconds elapsed);

// The root's node id of DOM.getDocument's reply.
base::Outcome<std::int64_t> document_root(std::string_view reply_text);

struct SelectorMatch {
  std::string selector;
  std::size_t matched = 0;           // entries of "nodeIds", usable or not
  std::optional<std::int64_t> node;  // the first whole id other than 0
};

// DOM.querySelectorAll's reply for `selector`.
base::Outcome<SelectorMatch> selector_match(std::string_view selector, std::string_view reply_text);

std::string query_params(std::int64_t root, std::string_view selector);
std::string set_files_params(std::int64_t node, const std::vector<std::string>& paths);

// "no file input on the page after waiting Nms: `S` matched 0; ..."
std::string no_file_input_text(std::chrono::milliseconds elapsed,
                               const std::vector<SelectorMatch>& last_pass);

// The warning logged when the input showed up late.
std::string slow_input_text(std::chrono::milliseconds elapsed, std::string_view selector);

}  // namespace qor::copilot
