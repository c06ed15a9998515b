#pragma once

// A manager on a runtime of its own, with a bin folder of servers on PATH and a record of every
// event it emits.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qor/lsp/manager.h"
#include "qor/testing/temp_tree.h"

namespace qor::lsp::testing {

// The starting state as the manager reports it: the detail names the handshake's limit.
inline std::string starting(const std::string& binary, const std::string& limit = "60 s") {
  return "starting: waiting up to " + limit + " for " + binary + " to answer initialize";
}

using namespace std::chrono_literals;

class Events {
 public:
  base::EventSink sink() {
    return [this](std::string name, nlohmann::json payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::move(name), std::move(payload));
      changed_.notify_all();
    };
  }
  std::vector<nlohmann::json> of(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& [n, payload] : events_) {
      if (n == name) out.push_back(payload);
    }
    return out;
  }
  // The lsp:status states in order, as "state" or "state: detail".
  // The states alone, without their details.
  std::vector<std::string> state_names() const {
    std::vector<std::string> out;
    for (const nlohmann::json& s : of("lsp:status")) out.push_back(s.value("state", "?"));
    return out;
  }
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const nlohmann::json& s : of("lsp:status")) {
      std::string text = s.value("state", "?");
      if (s.contains("detail")) text += ": " + s["detail"].get<std::string>();
      out.push_back(text);
    }
    return out;
  }
  // Waits until `count` events named `name` have come; false after `limit`.
  bool wait_for(const std::string& name, std::size_t count,
                std::chrono::milliseconds limit = 20000ms) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const auto& event : events_) n += event.first == name ? 1 : 0;
      return n >= count;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

class ManagerHarness {
 public:
  // A deadline long enough for a start on a busy machine; tests of the deadline pass their own.
  explicit ManagerHarness(LspTimings timings = {std::chrono::milliseconds(5000)})
      : guard_(io_.get_executor()), timings_(timings) {
    bin_ = tree_.mkdir("bin");
    root_ = tree_.mkdir("work space #1 \xC3\xA9");
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    setenv("PATH", bin_.c_str(), 1);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~ManagerHarness() {
    drop_manager();
    guard_.reset();
    // What still runs (a start waiting out its deadline) is dropped with the runtime.
    io_.stop();
    for (auto& t : threads_) t.join();
    setenv("PATH", saved_path_.c_str(), 1);
  }

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& tree() const { return tree_.path(); }
  Events& events() { return events_; }
  void prepend_path(const std::string& folder) {
    setenv("PATH", (folder + ":" + bin_.string()).c_str(), 1);
  }

  // The servers folder the next manager searches after PATH (none by default).
  void use_servers_dir(std::filesystem::path folder) { servers_dir_ = std::move(folder); }

  // Puts the fake server on PATH as `binary` (or into `folder`), with `options`.
  void fake(const std::string& binary, const std::string& options = "",
            const std::filesystem::path& folder = {}) {
    std::filesystem::path script = (folder.empty() ? bin_ : folder) / binary;
    std::ofstream out(script);
    out << "#!/bin/sh\nexec '" << QOR_FAKE_LSP_SERVER << "' --log '" << log_path(binary)
        << "' --spawn-log '" << spawn_path(binary) << "' " << options << " \"$@\"\n";
    out.close();
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  std::string log_path(const std::string& binary) const {
    return (tree_.path() / (binary + ".read")).string();
  }
  std::string spawn_path(const std::string& binary) const {
    return (tree_.path() / (binary + ".spawns")).string();
  }
  static std::string read(const std::string& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The pids the fake wrote, in start order.
  std::vector<pid_t> spawns(const std::string& binary) const {
    std::vector<pid_t> out;
    std::istringstream in(read(spawn_path(binary)));
    std::string word;
    while (in >> word) {
      if (word == "start" && in >> word) out.push_back(static_cast<pid_t>(std::stol(word)));
    }
    return out;
  }
  // Whether `pid` is gone (exited and reaped).
  static bool gone(pid_t pid, std::chrono::milliseconds limit = 5000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (kill(pid, 0) != 0 && errno == ESRCH) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  LspManagerHandle& manager() {
    if (!manager_) {
      ended_ = std::make_shared<std::promise<void>>();
      auto ended = ended_;
      manager_ = lsp_manager_spawn(
          io_, root_.string(), events_.sink(), timings_, [ended] { ended->set_value(); },
          servers_dir_);
    }
    return *manager_;
  }
  // Lets go of the manager and waits until it has ended with its servers.
  void drop_manager() {
    if (!manager_) return;
    manager_.reset();
    EXPECT_EQ(ended_->get_future().wait_for(30s), std::future_status::ready);
  }

  void put(LspManagerMessage message) { ASSERT_TRUE(manager().put(message)); }

  // Sends a request built around its reply and waits for the answer (nullopt: dropped).
  template <class Request>
  std::optional<nlohmann::json> ask(Request request) {
    auto answer = std::make_shared<std::promise<std::optional<nlohmann::json>>>();
    auto future = answer->get_future();
    request.reply = LspReply([answer](std::optional<nlohmann::json> v) { answer->set_value(v); });
    LspManagerMessage message = std::move(request);
    EXPECT_TRUE(manager().put(message));
    if (future.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return std::nullopt;
    }
    return future.get();
  }
  std::optional<nlohmann::json> hover(const std::string& file, std::uint32_t line = 0,
                                      std::uint32_t character = 0) {
    return ask(message::Hover{path(file), line, character, {}});
  }
  std::string path(const std::string& file) const { return (root_ / file).string(); }

 private:
  qor::testing::TempTree tree_;
  std::filesystem::path bin_;
  std::filesystem::path root_;
  std::string saved_path_;
  Events events_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
  LspTimings timings_;
  std::filesystem::path servers_dir_;
  std::unique_ptr<LspManagerHandle> manager_;
  std::shared_ptr<std::promise<void>> ended_;
};

}  // namespace qor::lsp::testing
