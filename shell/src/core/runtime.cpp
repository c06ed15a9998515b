#include "core/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <thread>

#include "core/runtime_asio.h"

namespace qor::shell {
namespace {

constexpr unsigned kBlockingThreads = 16;

struct Runtime {
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{
      context.get_executor()};

  Runtime() {
    for (unsigned i = 0; i < kSharedRuntimeThreads; ++i) {
      std::thread worker([this] {
        pthread_setname_np(pthread_self(), "qor-runtime");
        context.run();
      });
      worker.detach();
    }
  }
};

// Both live until the process ends: the process exits from the event loop, and destroying a
// runtime whose threads still run would hang or crash on the way out.
Runtime& runtime() {
  static Runtime* instance = new Runtime();
  return *instance;
}

}  // namespace

boost::asio::io_context& shared_runtime() { return runtime().context; }

GrowingPool& blocking_pool() {
  static auto* pool = new GrowingPool(kBlockingThreads, "qor-blocking");
  return *pool;
}

void run_on_runtime(std::function<void()> task) {
  boost::asio::post(shared_runtime(), std::move(task));
}

void run_blocking(std::function<void()> work) {
  boost::asio::post(blocking_pool().get_executor(), std::move(work));
}

void run_after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<boost::asio::steady_timer>(shared_runtime(), delay);
  timer->async_wait([timer, task = std::move(task)](const boost::system::error_code&) { task(); });
}

}  // namespace qor::shell
