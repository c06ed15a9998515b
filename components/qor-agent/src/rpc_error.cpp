/*
 * Builds RPC error values from a code and message, leaving the optional third field empty.
 */
#include "qor/agent/rpc_error.h"

#include <utility>

namespace qor::agent {

RpcError rpc_error_new(std::int32_t code, std::string message) {
  return RpcError{code, std::move(message), std::nullopt};
}

}  // namespace qor::agent
