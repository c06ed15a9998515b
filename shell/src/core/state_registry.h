#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace qor::shell {

// The managed states of the process: at most one object per type, registered once at start-up
// (app_main), never replaced or removed, kept until the process exits. Registration is not
// thread-safe and happens before any command runs; lookups afterwards may come from any thread.
// Each state guards its own contents with its own locks.
class StateRegistry {
 public:
  StateRegistry() = default;
  StateRegistry(const StateRegistry&) = delete;
  StateRegistry& operator=(const StateRegistry&) = delete;

  // Registers `state`; a second state of the same type is a programming error and ends the process.
  template <class T>
  T& manage(std::unique_ptr<T> state) {
    if (find<T>() != nullptr) {
      std::fputs("a managed state was registered twice\n", stderr);
      std::abort();
    }
    T& ref = *state;
    entries_.push_back({&type_tag<T>, std::shared_ptr<void>(std::move(state))});
    return ref;
  }

  template <class T, class... Args>
  T& emplace(Args&&... args) {
    return manage(std::make_unique<T>(std::forward<Args>(args)...));
  }

  // The registered state of type T, or nullptr.
  template <class T>
  T* find() const {
    for (const Entry& entry : entries_) {
      if (entry.type == &type_tag<T>) return static_cast<T*>(entry.object.get());
    }
    return nullptr;
  }

  std::size_t size() const { return entries_.size(); }

 private:
  template <class T>
  static inline const char type_tag = 0;

  struct Entry {
    const void* type;
    std::shared_ptr<void> object;
  };
  std::vector<Entry> entries_;
};

}  // namespace qor::shell
