#pragma once

#include <memory>
#include <mutex>

namespace qor::shell {

class DapSession;  // the running debug session

// No debug session at start. Copy the handle under the lock, work outside it.
struct DapState {
  std::mutex mutex;
  std::shared_ptr<DapSession> session;
};

}  // namespace qor::shell
