/*
 * Carries the traffic with one debug adapter process. A request gets a number, leaves a slot in
 * the shared `pending` map and is queued as text for the writer coroutine, which frames it onto
 * the adapter's input. The reader coroutine decodes the output and either hands a response to the
 * slot with its number or turns an event into shared state and a page event. Both the end of the
 * output and the end of the connection start a timed wait after which a surviving adapter is
 * killed.
 */
#include "connection.h"

#include <fcntl.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/write.hpp>
#include <utility>

#include "descendants.h"
#include "qor/base/json_parse.h"
#include "qor/base/json_writer.h"
#include "qor/dap/events.h"
#include "qor/dap/framing.h"

namespace qor::dap {

using namespace asio::experimental::awaitable_operators;

namespace {

// The most one read takes. A frame may span several reads: a body of 20000 bytes needs at least
// three.
constexpr std::size_t kReadChunk = 8192;

// A missing key, a negative number, a fraction or a value of another type gives 0. Requests are
// numbered from 1, so a response without a usable "request_seq" matches no slot.
std::uint64_t unsigned_or_zero(const nlohmann::json& message, const char* key) {
  auto found = message.find(key);
  if (found == message.end()) return 0;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  }
  return 0;
}

// Waits until the process's pidfd is readable (the process has ended), for at most `limit`. An
// ended process is reaped here, so it does not linger as a zombie while its session stays.
Task<bool> wait_exit(base::ChildProcess& process, std::chrono::milliseconds limit) {
  // The stream descriptor closes the descriptor it is given, so it gets a duplicate and the
  // process keeps its own pidfd.
  int fd = ::fcntl(process.pidfd(), F_DUPFD_CLOEXEC, 0);
  // Without a duplicate there is nothing to wait on, so this only checks once whether the process
  // has ended.
  if (fd < 0) co_return process.try_wait().has_value();
  Executor executor = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor pidfd(executor, fd);
  asio::steady_timer timer(executor, limit);
  // The first wait to finish cancels the other, and its position gives the index: 0 for the pidfd,
  // 1 for the timer. as_tuple delivers errors as values instead of exceptions.
  auto ended = co_await (pidfd.async_wait(asio::posix::descriptor_base::wait_read,
                                          asio::as_tuple(asio::use_awaitable)) ||
                         timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  // Both sides run: a readable pidfd alone has not reaped the process.
  bool reaped = process.try_wait().has_value();
  // `reaped` also counts a process that ended just as the timer won.
  co_return ended.index() == 0 || reaped;
}

void dispatch(const nlohmann::json& message, const std::string& session_id,
              ConnectionShared& shared, const base::EventSink& sink) {
  if (!message.is_object()) return;
  auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return;
  if (*type == "response") {
    // The result is ignored: a response nobody waits for, such as one to a message sent with
    // send(), is dropped.
    shared.answer(unsigned_or_zero(message, "request_seq"), message);
    return;
  }
  if (*type != "event") return;
  std::string name;
  if (auto event = message.find("event"); event != message.end() && event->is_string()) {
    name = event->get<std::string>();
  }
  nlohmann::json body = nullptr;
  if (auto found = message.find("body"); found != message.end()) body = *found;
  if (name == "stopped" && body.is_object()) {
    auto thread = body.find("threadId");
    // A stop without a whole-number thread keeps the thread of the stop before. The value is
    // stored before the page hears of the stop, so a step sent in reply finds it.
    if (thread != body.end() && thread->is_number_integer()) {
      shared.last_stopped_thread = unsigned_or_zero(body, "threadId");
    }
  }
  if (name == "initialized") {
    // The flag stays set, while the signal is used up by whoever receives it. The channel holds
    // one signal, so a repeated event is discarded rather than making the reader wait.
    shared.initialized_seen = true;
    shared.initialized->try_send(boost::system::error_code{});
  }
  // exchange returns the old value, so only the first terminated event runs the callback, even if
  // the adapter repeats it.
  if (name == "terminated" && shared.on_terminated && !shared.terminated_seen.exchange(true)) {
    shared.on_terminated();
  }
  if (auto page = dap_page_event(session_id, name, body)) {
    sink(std::move(page->name), std::move(page->payload));
  }
}

// Kills the adapter's group and every process below it: debuggees run in groups of their own.
void kill_adapter(base::ChildProcess& process) {
  // The list is taken before the kill: once the adapter is dead its children get another parent
  // and can no longer be found from its pid.
  std::vector<pid_t> below = process_descendants(process.pid());
  process.kill();
  kill_processes(below);
}

}  // namespace

// The slot leaves the map under the lock, so a second response with the same number finds nothing
// and gives false. The sends happen after the lock is released.
bool ConnectionShared::answer(std::uint64_t seq, nlohmann::json response) {
  std::shared_ptr<ResponseSlot> slot;
  {
    std::lock_guard lock(mutex);
    auto found = pending.find(seq);
    if (found == pending.end()) return false;
    slot = std::move(found->second);
    pending.erase(found);
  }
  // The channel has room for one response, so it is kept even if the waiter has not begun to
  // receive. It goes in before `on_answer` fires, so whoever that wakes finds it there.
  slot->channel.try_send(boost::system::error_code{}, std::move(response));
  if (slot->on_answer) slot->on_answer->try_send(boost::system::error_code{});
  return true;
}

DapConnection::DapConnection(Executor executor,
                             std::shared_ptr<base::AsyncQueue<std::string>> writer,
                             std::shared_ptr<ConnectionShared> shared,
                             std::shared_ptr<base::ChildProcess> process, DapTimings timings)
    : executor_(std::move(executor)),
      writer_(std::move(writer)),
      shared_(std::move(shared)),
      process_(std::move(process)),
      timings_(timings) {}

// Closing the queue lets the writer send what is already queued and then close the adapter's
// input. The process handle moves into the detached wait, which outlives this object.
DapConnection::~DapConnection() {
  writer_->close();
  dap_kill_after(executor_, std::move(process_), timings_.linger);
}

// Gives nothing on success and the failure sentence otherwise. An exception while the text is
// built becomes such a sentence too.
std::optional<std::string> DapConnection::enqueue(std::uint64_t seq, const std::string& command,
                                                  nlohmann::json arguments) {
  std::string text;
  try {
    // Arguments are generic values: their members go out in ascending name order.
    text = base::json_compact(nlohmann::json{{"arguments", std::move(arguments)},
                                             {"command", command},
                                             {"seq", seq},
                                             {"type", "request"}});
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
  if (!writer_->push(std::move(text))) return std::string("adapter write channel closed");
  return std::nullopt;
}

base::Outcome<std::shared_ptr<ResponseSlot>> DapConnection::begin_request(
    const std::string& command, nlohmann::json arguments, std::shared_ptr<Signal> on_answer) {
  using Result = base::Outcome<std::shared_ptr<ResponseSlot>>;
  // Shared with send(), so numbers stay unique across both kinds of message. A number is spent
  // even when queueing fails.
  std::uint64_t seq = next_seq_.fetch_add(1);
  auto slot = std::make_shared<ResponseSlot>(executor_);
  slot->on_answer = std::move(on_answer);
  {
    // Registered before the text goes out, so no response can come before its waiter is known.
    std::lock_guard lock(shared_->mutex);
    shared_->pending[seq] = slot;
  }
  if (auto failed = enqueue(seq, command, std::move(arguments))) {
    return Result::failure(std::move(*failed));
  }
  return Result::success(std::move(slot));
}

Task<RequestOutcome> DapConnection::wait_response(std::shared_ptr<ResponseSlot> slot,
                                                  std::string command) {
  // The clock starts here, so time the text still spends in the writer's queue counts against the
  // limit.
  asio::steady_timer timer(executor_, timings_.request);
  auto got = co_await (slot->channel.async_receive(asio::as_tuple(asio::use_awaitable)) ||
                       timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (got.index() == 1) co_return RequestOutcome::failure(command + " timed out");
  auto [ec, response] = std::get<0>(std::move(got));
  if (ec) co_return RequestOutcome::failure("adapter dropped response channel");
  co_return RequestOutcome::success(std::move(response));
}

Task<RequestOutcome> DapConnection::request(std::string command, nlohmann::json arguments) {
  auto slot = begin_request(command, std::move(arguments));
  if (!slot) co_return RequestOutcome::failure(slot.error());
  co_return co_await wait_response(std::move(slot).value(), std::move(command));
}

// Takes a number but registers no slot, so a response to it finds no waiter.
void DapConnection::send(const std::string& command, nlohmann::json arguments) {
  (void)enqueue(next_seq_.fetch_add(1), command, std::move(arguments));
}

// A signal that came before the call is still in the channel and ends the wait at once. Receiving
// it uses it up, and a closed channel gives false.
Task<bool> wait_signal(Signal& signal, std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto got = co_await (signal.async_receive(asio::as_tuple(asio::use_awaitable)) ||
                       timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  co_return got.index() == 0 && !std::get<0>(std::get<0>(got));
}

// The chained waits give one flat index: 0 and 1 for the signals, 2 for the timer. A signal
// channel that finishes with an error also gives 2, possibly before the limit.
Task<int> wait_either(Signal& first, Signal& second, std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto got = co_await (first.async_receive(asio::as_tuple(asio::use_awaitable)) ||
                       second.async_receive(asio::as_tuple(asio::use_awaitable)) ||
                       timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (got.index() == 0 && !std::get<0>(std::get<0>(got))) co_return 0;
  if (got.index() == 1 && !std::get<0>(std::get<1>(got))) co_return 1;
  co_return 2;
}

Task<void> dap_adapter_writer(int stdin_fd, std::shared_ptr<base::AsyncQueue<std::string>> queue) {
  asio::posix::stream_descriptor input(co_await asio::this_coro::executor, stdin_fd);
  // next() gives nothing once the queue is closed and emptied, which ends the loop.
  while (auto text = co_await queue->next()) {
    // The write only refers to these bytes, so the frame needs a variable that lives until the
    // write is done.
    std::string frame = dap_frame(*text);
    auto [ec, written] =
        co_await asio::async_write(input, asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (ec) break;
  }
  // Later requests fail with "adapter write channel closed"; the input closes with `input`.
  queue->end();
}

Task<void> dap_adapter_reader(std::shared_ptr<base::ChildProcess> process, int stdout_fd,
                              std::string session_id, std::shared_ptr<ConnectionShared> shared,
                              base::EventSink sink, std::chrono::milliseconds linger) {
  {
    // Owned by this inner block, so the output pipe is closed before the wait for the process
    // begins.
    asio::posix::stream_descriptor output(co_await asio::this_coro::executor, stdout_fd);
    DapFrameDecoder decoder;
    bool broken = false;
    auto on_body = [&](std::string&& body) {
      // A body that cannot be parsed ends the reading for good, whereas valid JSON that is not an
      // object is merely ignored by dispatch().
      nlohmann::json message = base::parse_json_nested_within(body);
      if (message.is_discarded()) {
        broken = true;
        return;
      }
      dispatch(message, session_id, *shared, sink);
    };
    std::string buffer(kReadChunk, '\0');
    while (!broken) {
      auto [ec, n] = co_await output.async_read_some(asio::buffer(buffer),
                                                     asio::as_tuple(asio::use_awaitable));
      // The end of the output arrives as an error code too, so it leaves the loop the same way as
      // a failed read.
      if (ec) break;
      // Bodies after a broken one in the same piece are not dispatched.
      if (!decoder.feed(std::string_view(buffer.data(), n), [&](std::string&& body) {
            if (!broken) on_body(std::move(body));
          })) {
        break;
      }
    }
  }
  // Reached however the loop ended, and sent before the wait below, so the page need not sit
  // through the linger time.
  DapPageEvent ended = dap_reader_ended_event(session_id);
  sink(std::move(ended.name), std::move(ended.payload));
  // An adapter whose output has ended but which keeps running (or keeps its debuggee running)
  // would otherwise stay behind for ever.
  if (!co_await wait_exit(*process, linger)) {
    kill_adapter(*process);
    // Collects the killed process so that it does not stay a zombie; the result no longer matters.
    co_await wait_exit(*process, linger);
  }
}

void dap_kill_after(const Executor& executor, std::shared_ptr<base::ChildProcess> process,
                    std::chrono::milliseconds linger) {
  if (!process) return;
  // The spawned coroutine keeps the lambda, and with it the process handle, until it finishes, so
  // the caller may be destroyed meanwhile.
  asio::co_spawn(
      executor,
      [process = std::move(process), linger]() -> Task<void> {
        if (!co_await wait_exit(*process, linger)) kill_adapter(*process);
      },
      asio::detached);
}

}  // namespace qor::dap
