#pragma once

// A scripted console: the test decides exactly which blocks the reader gets and sees every write,
// resize and kill, so the session logic is checked without the timing of a real terminal.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qor/pty/console.h"
#include "wakeup.h"

namespace qor::pty::testing {

enum class FailAt { nothing, open, spawn, take_writer, clone_reader };

// What one fake console saw; shared by the console, its reader and the test.
struct FakeConsoleLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::optional<std::string>> blocks;  // nullopt: the end of the stream
  std::string written;
  std::vector<std::pair<int, int>> resizes;
  int kills = 0;
  bool hold_writes = false;    // writes wait, as with a shell that reads no input
  bool write_waiting = false;  // a held write has begun
  bool write_cancelled = false;
  bool closed = false;
  ConsoleCommand command;

  // Hands the reader one block (or, without one, the end of the stream).
  void push(std::optional<std::string> block) {
    {
      std::lock_guard lock(mutex);
      blocks.push_back(std::move(block));
    }
    changed.notify_all();
  }
  // Waits until `done` holds under the lock; the guard only keeps a broken session from hanging
  // the suite.
  template <class Done>
  bool wait(Done done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return done(*this); });
  }
};

class FakeReader : public ConsoleReader {
 public:
  explicit FakeReader(std::shared_ptr<FakeConsoleLog> log) : log_(std::move(log)) {}
  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    std::unique_lock lock(log_->mutex);
    log_->changed.wait(lock, [&] { return !log_->blocks.empty() || log_->closed; });
    if (log_->blocks.empty()) return 0;
    std::optional<std::string> block = std::move(log_->blocks.front());
    log_->blocks.pop_front();
    if (!block) return 0;
    // A block longer than the read is handed over in pieces, as a real console does.
    if (block->size() > size) {
      log_->blocks.push_front(block->substr(size));
      block->resize(size);
    }
    block->copy(buffer, block->size());
    return static_cast<std::ptrdiff_t>(block->size());
  }

 private:
  std::shared_ptr<FakeConsoleLog> log_;
};

class FakeWriter : public ConsoleWriter {
 public:
  FakeWriter(std::shared_ptr<FakeConsoleLog> log, const Wakeup& cancel)
      : log_(std::move(log)), cancel_(cancel) {}
  bool write_all(std::string_view bytes) override {
    {
      std::unique_lock lock(log_->mutex);
      if (log_->hold_writes) {
        log_->write_waiting = true;
        log_->changed.notify_all();
      }
      while (log_->hold_writes) {
        if (cancel_.raised()) {
          log_->write_cancelled = true;
          log_->changed.notify_all();
          return false;
        }
        log_->changed.wait_for(lock, std::chrono::milliseconds(1));
      }
      log_->written.append(bytes);
    }
    log_->changed.notify_all();
    return true;
  }

 private:
  std::shared_ptr<FakeConsoleLog> log_;
  const Wakeup& cancel_;
};

class FakeConsole : public Console {
 public:
  FakeConsole(std::shared_ptr<FakeConsoleLog> log, FailAt fail)
      : log_(std::move(log)), fail_(fail) {}
  ~FakeConsole() override {
    {
      std::lock_guard lock(log_->mutex);
      log_->closed = true;
    }
    log_->changed.notify_all();
  }
  bool spawn(const ConsoleCommand& command, std::string* error) override {
    {
      std::lock_guard lock(log_->mutex);
      log_->command = command;
    }
    log_->changed.notify_all();
    if (fail_ == FailAt::spawn) *error = "no such program";
    return fail_ != FailAt::spawn;
  }
  std::unique_ptr<ConsoleWriter> take_writer(const Wakeup& cancel, std::string* error) override {
    if (fail_ == FailAt::take_writer) {
      *error = "no writer";
      return nullptr;
    }
    return std::make_unique<FakeWriter>(log_, cancel);
  }
  std::unique_ptr<ConsoleReader> clone_reader(std::string* error) override {
    if (fail_ == FailAt::clone_reader) {
      *error = "no reader";
      return nullptr;
    }
    return std::make_unique<FakeReader>(log_);
  }
  bool resize(std::uint16_t cols, std::uint16_t rows) override {
    {
      std::lock_guard lock(log_->mutex);
      log_->resizes.emplace_back(cols, rows);
    }
    log_->changed.notify_all();
    return true;
  }
  void kill() override {
    {
      std::lock_guard lock(log_->mutex);
      ++log_->kills;
    }
    log_->changed.notify_all();
  }

 private:
  std::shared_ptr<FakeConsoleLog> log_;
  FailAt fail_;
};

// Hands out consoles that all report to the same log (tests open one session at a time).
class FakeConsoles : public ConsoleSystem {
 public:
  explicit FakeConsoles(FailAt fail = FailAt::nothing) : fail_(fail) {}
  std::unique_ptr<Console> open(std::uint16_t cols, std::uint16_t rows,
                                std::string* error) override {
    {
      std::lock_guard lock(log->mutex);
      log->resizes.emplace_back(cols, rows);  // the opening size comes first
    }
    if (fail_ == FailAt::open) {
      *error = "no consoles left";
      return nullptr;
    }
    return std::make_unique<FakeConsole>(log, fail_);
  }

  std::shared_ptr<FakeConsoleLog> log = std::make_shared<FakeConsoleLog>();

 private:
  FailAt fail_;
};

}  // namespace qor::pty::testing
