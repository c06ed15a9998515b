#pragma once

// One running adapter: the connection the session task sends requests through, the writer task
// that alone writes the adapter's standard input and the reader task that alone reads its
// output, answering waiting requests and passing events to the page.

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "async.h"
#include "qor/base/event_sink.h"
#include "qor/base/outcome.h"
#include "qor/base/process.h"
#include "qor/dap/session.h"

namespace qor::dap {

using RequestOutcome = base::Outcome<nlohmann::json>;

// Where one awaited request's response lands. `on_answer`, when set, is also signalled on
// arrival (the launch handshake watches for a launch answer that comes before initialized).
struct ResponseSlot {
  explicit ResponseSlot(const Executor& executor) : channel(executor, 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code, nlohmann::json)> channel;
  std::shared_ptr<Signal> on_answer;
};

// What the connection and the reader share.
struct ConnectionShared {
  explicit ConnectionShared(const Executor& executor)
      : initialized(std::make_shared<Signal>(executor, 1)) {}

  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<ResponseSlot>> pending;
  // The thread of the adapter's last stopped event, 0 before any.
  std::atomic<std::uint64_t> last_stopped_thread{0};
  std::atomic<bool> initialized_seen{false};
  // Signalled by the adapter's initialized event.
  std::shared_ptr<Signal> initialized;
  // The session task's number for this adapter, from 1.
  std::uint64_t adapter = 0;
  // Runs once, on the reader's task, when the adapter announces with its terminated event that
  // the debug session is over; set before the reader starts.
  std::function<void()> on_terminated;
  std::atomic<bool> terminated_seen{false};

  // Hands `response` to the request waiting for `seq`; false when none waits.
  bool answer(std::uint64_t seq, nlohmann::json response);
};

class DapConnection {
 public:
  DapConnection(Executor executor, std::shared_ptr<base::AsyncQueue<std::string>> writer,
                std::shared_ptr<ConnectionShared> shared,
                std::shared_ptr<base::ChildProcess> process, DapTimings timings);
  // Closes the writer's queue, so the adapter reads end of input, and gives the adapter the
  // linger time to end before its group is killed.
  ~DapConnection();
  DapConnection(const DapConnection&) = delete;
  DapConnection& operator=(const DapConnection&) = delete;

  // Numbers the request, registers its slot and hands it to the writer: the slot, or the
  // failure sentence.
  base::Outcome<std::shared_ptr<ResponseSlot>> begin_request(
      const std::string& command, nlohmann::json arguments, std::shared_ptr<Signal> on_answer = {});
  // Waits for the slot's response for at most the request time limit.
  Task<RequestOutcome> wait_response(std::shared_ptr<ResponseSlot> slot, std::string command);
  // Both of the above.
  Task<RequestOutcome> request(std::string command, nlohmann::json arguments);
  // Sends without waiting for the answer; failures are not reported.
  void send(const std::string& command, nlohmann::json arguments);

  ConnectionShared& shared() { return *shared_; }
  const DapTimings& timings() const { return timings_; }
  const Executor& executor() const { return executor_; }

 private:
  std::optional<std::string> enqueue(std::uint64_t seq, const std::string& command,
                                     nlohmann::json arguments);

  Executor executor_;
  std::shared_ptr<base::AsyncQueue<std::string>> writer_;
  std::shared_ptr<ConnectionShared> shared_;
  std::shared_ptr<base::ChildProcess> process_;
  std::atomic<std::uint64_t> next_seq_{1};
  DapTimings timings_;
};

// Waits for `signal` for at most `limit`: true when it came.
Task<bool> wait_signal(Signal& signal, std::chrono::milliseconds limit);
// Waits for the first of two signals for at most `limit`: 0 or 1 for the one that came, 2 when
// neither did.
Task<int> wait_either(Signal& first, Signal& second, std::chrono::milliseconds limit);

// Writes each queued text, framed, to the adapter's standard input until the queue closes or a
// write fails; then closes the input.
Task<void> dap_adapter_writer(int stdin_fd, std::shared_ptr<base::AsyncQueue<std::string>> queue);

// Reads the adapter's output until it ends or breaks, then sends the final dap:terminated, gives
// the adapter the linger time to exit and kills its group if it has not.
Task<void> dap_adapter_reader(std::shared_ptr<base::ChildProcess> process, int stdout_fd,
                              std::string session_id, std::shared_ptr<ConnectionShared> shared,
                              base::EventSink sink, std::chrono::milliseconds linger);

// Kills the adapter's group unless it has ended within `linger`.
void dap_kill_after(const Executor& executor, std::shared_ptr<base::ChildProcess> process,
                    std::chrono::milliseconds linger);

}  // namespace qor::dap
