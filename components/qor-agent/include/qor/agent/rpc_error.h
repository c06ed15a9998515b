#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace qor::agent {

// A JSON-RPC error object as it travels to and from an agent: {code, message, data?}. The
// host-tool dispatcher's failures are values of this type.
struct RpcError {
  std::int32_t code = 0;
  std::string message;
  std::optional<nlohmann::json> data;  // left out of the line when absent
};

// An error with `code` and `message` and no data.
RpcError rpc_error_new(std::int32_t code, std::string message);

}  // namespace qor::agent
