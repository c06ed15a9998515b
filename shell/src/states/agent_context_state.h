#pragma once

#include <nlohmann/json.hpp>

#include "states/guarded_value.h"

namespace qor::shell {

// The editor context the page last pushed with agent_set_context, as the page sent it; the empty
// object until the first push. agent_set_context replaces the whole value.
class AgentContextState {
 public:
  nlohmann::json value() const { return value_.get(); }
  void replace(nlohmann::json value) { value_.set(std::move(value)); }

 private:
  GuardedValue<nlohmann::json> value_{nlohmann::json::object()};
};

}  // namespace qor::shell
