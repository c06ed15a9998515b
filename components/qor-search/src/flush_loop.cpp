/*
 * Gathers changed paths from file watching and delivers them in batches from a background thread.
 * add() filters paths and stores them in pending_, and once per period run() empties that
 * collection, updates index_ and then calls the sink. lock_ guards pending_ and running_, while
 * stop() clears running_ and wakes the thread through wake_.
 */
#include "qor/search/flush_loop.h"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "qor/base/utf8.h"
#include "qor/search/walker.h"

namespace qor::search {
namespace {

bool has_skipped_name(std::string_view relative) {
  // Checks each name between slashes, so "a/node_modules/b" is tested as "a" and then stops at
  // "node_modules".
  while (!relative.empty()) {
    size_t slash = relative.find('/');
    std::string_view name = relative.substr(0, slash);
    if (workspace_name_skipped(name)) return true;
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  return false;
}

}  // namespace

FlushLoop::FlushLoop(std::string folder, FileNameIndex index, ChangeSink sink,
                     std::chrono::milliseconds period)
    : folder_(std::move(folder)),
      index_(std::move(index)),
      sink_(std::move(sink)),
      period_(period) {}

std::shared_ptr<FlushLoop> FlushLoop::start(std::string folder, FileNameIndex index,
                                            ChangeSink sink, std::chrono::milliseconds period) {
  auto loop =
      std::make_shared<FlushLoop>(std::move(folder), std::move(index), std::move(sink), period);
  try {
    // The lambda's copy of the shared pointer keeps the loop alive until run() returns, even if
    // the caller has dropped its own.
    std::thread thread([loop] {
      pthread_setname_np(pthread_self(), "qor-fs-debounce");
      loop->run();
    });
    thread.detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return loop;
}

void FlushLoop::add(const WatchResult& result) {
  if (result.error) return;
  std::lock_guard guard(lock_);
  for (const std::string& path : result.paths) {
    std::optional<std::string_view> relative = relative_below(folder_, path);
    if (!relative || has_skipped_name(*relative)) continue;
    pending_.insert(base::utf8_decode_lossy(path));
  }
}

void FlushLoop::stop() {
  {
    std::lock_guard guard(lock_);
    running_ = false;
  }
  wake_.notify_all();
}

bool FlushLoop::running() const {
  std::lock_guard guard(lock_);
  return running_;
}

void FlushLoop::run() {
  for (;;) {
    std::vector<std::string> batch;
    {
      std::unique_lock guard(lock_);
      if (!running_) return;
      // The predicate looks only at running_, so new paths do not cut the wait short; they gather
      // until the period ends.
      wake_.wait_for(guard, period_, [this] { return !running_; });
      if (!running_) return;  // a stopped loop's batch belongs to a folder no longer open
      if (pending_.empty()) continue;
      batch.reserve(pending_.size());
      for (auto it = pending_.begin(); it != pending_.end();) {
        // The iterator has to step on before extract() takes its node out of the container.
        batch.push_back(std::move(pending_.extract(it++).value()));
      }
    }
    // This runs without lock_, so add() and stop() do not wait for the index or the sink.
    index_.apply_changes(folder_, batch);
    if (sink_) sink_(std::move(batch));
  }
}

}  // namespace qor::search
