#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qor::shell {

class PtySession;  // one terminal session

// The terminal sessions by id, behind one mutex; empty at start.
struct PtyState {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<PtySession>> sessions;
};

}  // namespace qor::shell
