#pragma once

#include <memory>
#include <mutex>

namespace qor::shell {

class DapSession;  // the running debug session

// No debug session at start. The handle is copied under the lock and worked with outside it;
// the debug commands add the operations they need when they arrive.
class DapState {
 public:
  DapState() = default;
  DapState(const DapState&) = delete;
  DapState& operator=(const DapState&) = delete;

 private:
  std::mutex mutex_;
  std::shared_ptr<DapSession> session_;
};

}  // namespace qor::shell
