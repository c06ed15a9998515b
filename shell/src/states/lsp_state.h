#pragma once

#include <memory>
#include <mutex>

namespace qor::shell {

class LspManager;  // the language-server manager of the open folder

// No manager until a folder is opened. Copy the handle under the lock, work outside it.
struct LspState {
  std::mutex mutex;
  std::shared_ptr<LspManager> manager;
};

}  // namespace qor::shell
