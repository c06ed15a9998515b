#pragma once

// The hook server: the context its connections share (the secret, what the shell does for them,
// the registry of greeted connections) and the accept loop on a bound Unix socket. Everything
// runs as tasks on the executors the shell hands in; no thread of its own.

#include <sys/types.h>

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "qor/base/unique_fd.h"
#include "qor/hook/exe_hash.h"
#include "qor/hook/frames.h"
#include "qor/hook/socket_place.h"

namespace qor::hook {

// The protocol's limits; tests shorten the hello deadline.
struct Limits {
  std::chrono::milliseconds hello_deadline{10000};
  std::size_t line_limit = 1048576;  // bytes of one line, its line feed not counted
  std::size_t max_connections = 255;
  // Bytes that may wait for one client to read them; a client that stops reading is closed
  // past this, so it cannot grow the host's memory without end.
  std::size_t max_queued_bytes = 16777216;
};

// What the shell does for a connection. Each may be called from any task, at any time.
struct HookCallbacks {
  // Whether the program may use the hook: `answer` is called once, from any thread. `ident`
  // carries the measured hash; `exe` where it was measured.
  std::function<void(const AppIdent& ident, const MeasuredExe& exe,
                     std::function<void(bool)> answer)>
      ask_consent;
  // Hands a request to the desk; returns at once.
  std::function<void(const std::string& client, std::optional<std::uint64_t> id,
                     const std::string& method, const nlohmann::json& params)>
      route;
  // One log line; level "info", "warn" or "error".
  std::function<void(std::string_view level, const std::string& message)> log;
};

// One greeted connection as the registry holds it.
struct HookClient {
  AppIdent app;                                 // the hello's name and the measured hash
  std::function<bool(std::string line)> queue;  // false once the writer has ended
  std::function<void()> close;                  // keeps its permit until the connection waits
};

// The context of one server start, shared by the accept loop, every connection and the desk.
class HookShared {
 public:
  HookShared(std::string secret, HookCallbacks callbacks, Limits limits = {});
  HookShared(const HookShared&) = delete;
  HookShared& operator=(const HookShared&) = delete;

  const std::string& secret() const { return secret_; }
  const HookCallbacks& callbacks() const { return callbacks_; }
  const Limits& limits() const { return limits_; }
  ExeHashCache& exe_cache() { return exe_cache_; }
  void log(std::string_view level, const std::string& message) const;

  // The next connection number (the first is 1).
  std::uint64_t next_number() { return ++next_client_; }

  // The registry; each call takes its lock briefly and never calls out while holding it, except
  // to a client's own queue and close, which only post.
  void enter(const std::string& name, HookClient client);
  void remove(const std::string& name);
  std::vector<std::string> connections() const;
  // Queues `line` on the connection `name`; false when it is not (or no longer) there.
  bool send(const std::string& name, std::string line) const;
  // Signals every live connection of exactly this app (name and hash byte for byte); the count.
  std::size_t close_app(const AppIdent& app) const;
  void close_all() const;

  // Connections accepted and not yet ended (greeted or not), bounded by max_connections.
  std::atomic<std::size_t> live{0};

 private:
  std::string secret_;
  HookCallbacks callbacks_;
  Limits limits_;
  ExeHashCache exe_cache_;
  std::atomic<std::uint64_t> next_client_{0};
  mutable std::mutex mutex_;
  std::map<std::string, HookClient> registry_;
};

// The accept loop of one server on a bound socket.
class HookListener {
 public:
  // Starts accepting on `executor`; executables are measured on `blocking`. `on_end` is called
  // once when the loop ends: with nothing after stop(), else with the failure. The socket file is
  // removed at the end (when it is still this listener's).
  static std::shared_ptr<HookListener> start(
      const boost::asio::any_io_executor& executor, const boost::asio::any_io_executor& blocking,
      std::shared_ptr<HookShared> shared, base::UniqueFd folder, std::string name,
      BoundSocket bound, std::function<void(std::optional<std::string>)> on_end);

  // Ends the loop: wakes it if it waits, and otherwise leaves the permit it sees at its next wait.
  // Removes the socket file at once. Connections are not touched (close them through the shared
  // context).
  virtual void stop() = 0;
  virtual ~HookListener() = default;
};

// The connection task of one accepted socket (fd), run on `executor`.
void start_hook_connection(const boost::asio::any_io_executor& executor,
                           const boost::asio::any_io_executor& blocking,
                           std::shared_ptr<HookShared> shared, base::UniqueFd socket);

}  // namespace qor::hook
