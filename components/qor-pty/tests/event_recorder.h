#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qor/pty/pty_state.h"

namespace qor::pty::testing {

// Collects a session's events from its threads. It is owned through the sink, so a session thread
// that outlives the test still has somewhere to send.
struct EventRecorder {
  struct Event {
    std::string name;
    nlohmann::json payload;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Event> events;

  static std::pair<std::shared_ptr<EventRecorder>, base::EventSink> make() {
    auto recorder = std::make_shared<EventRecorder>();
    base::EventSink sink = [recorder](std::string name, nlohmann::json payload) {
      {
        std::lock_guard lock(recorder->mutex);
        recorder->events.push_back({std::move(name), std::move(payload)});
      }
      recorder->changed.notify_all();
    };
    return {recorder, sink};
  }

  // The text of every pty:data so far, in order.
  std::string text() {
    std::lock_guard lock(mutex);
    std::string all;
    for (const Event& event : events) {
      if (event.name == "pty:data") all += event.payload["data"].get<std::string>();
    }
    return all;
  }
  int exits() {
    std::lock_guard lock(mutex);
    int count = 0;
    for (const Event& event : events) count += event.name == "pty:exit";
    return count;
  }
  std::vector<Event> copy() {
    std::lock_guard lock(mutex);
    return events;
  }

  // Waits until `done()` holds (checked under the lock); a generous guard stops a hung session
  // from hanging the suite, it is not a measure of speed.
  template <class Done>
  bool wait(Done done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return done(events); });
  }
  bool wait_for_text(const std::string& needle) {
    return wait([&](const std::vector<Event>& all) {
      std::string text;
      for (const Event& event : all) {
        if (event.name == "pty:data") text += event.payload["data"].get<std::string>();
      }
      return text.find(needle) != std::string::npos;
    });
  }
  bool wait_for_exit() {
    return wait([](const std::vector<Event>& all) {
      for (const Event& event : all) {
        if (event.name == "pty:exit") return true;
      }
      return false;
    });
  }
};

}  // namespace qor::pty::testing
