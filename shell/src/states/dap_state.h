#pragma once

#include <functional>
#include <memory>

#include "states/guarded_value.h"

namespace qor::dap {
class DapSupervisor;
}

namespace qor::shell {

// The handle of the window's one debug session task: empty until the first dap_launch that gets
// past its arguments creates it, then the same handle until the process ends. The lock is held
// only to test, fill and copy the handle; commands send to their copy outside it.
class DapState {
 public:
  // A new reference to the handle, or nullptr before the first launch.
  std::shared_ptr<dap::DapSupervisor> current() const { return supervisor_.get(); }

  // The handle; when there is none yet `make` creates it under the lock, so launches that race
  // start one task. `make` must be quick and must not take this state's lock.
  std::shared_ptr<dap::DapSupervisor> get_or_create(
      const std::function<std::shared_ptr<dap::DapSupervisor>()>& make) {
    std::shared_ptr<dap::DapSupervisor> handle;
    supervisor_.update([&](std::shared_ptr<dap::DapSupervisor>& slot) {
      if (!slot) slot = make();
      handle = slot;
    });
    return handle;
  }

 private:
  GuardedValue<std::shared_ptr<dap::DapSupervisor>> supervisor_;
};

}  // namespace qor::shell
