#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qor/context/scan.h"

namespace qor::context {

struct ContextScope {
  std::vector<std::string> scope;         // project folders the request is confined to; empty: all
  std::vector<std::string> naming_terms;  // the terms that named a scope folder
};

// The top project roots (folders holding a marker file, not below another root), sorted.
std::vector<std::string> context_project_roots(const ContextScan& scan);

// Whether the request is confined to some projects: a term names a project folder, or the hint
// holds and the query does not reach beyond it.
ContextScope context_detect_scope(const ContextScan& scan, const std::vector<std::string>& terms,
                                  std::string_view query, const std::vector<std::string>& hint);

// The words of the query that look like names (PaymentGateway, URL, a capitalised word inside a
// sentence), lower-cased, stop words left out.
std::vector<std::string> context_named_mentions(std::string_view query);

}  // namespace qor::context
