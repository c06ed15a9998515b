#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qor::pty {

class Wakeup;

// The pseudo-console facility a terminal session runs on. The operating-system implementation is
// `system_consoles()`; tests substitute scripted consoles through the same interface.
//
// Errors are reported as one sentence in `*error` with a null/false result.

// What to start in a console: a program without arguments, its whole environment and folder.
struct ConsoleCommand {
  std::string program;           // a path, resolved by the caller
  std::vector<std::string> env;  // "NAME=value" entries
  std::string cwd;               // empty: the desktop program's own folder
};

// The console's input. Only the session thread uses it.
class ConsoleWriter {
 public:
  virtual ~ConsoleWriter() = default;
  // Writes every byte, waiting while the console's input is full; gives up (false) on an error or
  // when the writer's cancel signal is raised.
  virtual bool write_all(std::string_view bytes) = 0;
};

// The console's output. Only the reader thread uses it.
class ConsoleReader {
 public:
  virtual ~ConsoleReader() = default;
  // Waits for output and reads at most `size` bytes. Gives the count, 0 at the end of the stream
  // (the console was closed, or nothing holds its other side any more), -1 on a read error.
  virtual std::ptrdiff_t read(char* buffer, std::size_t size) = 0;
};

// One open console. Destroying it closes it: the process started in it is ended with its whole
// process group and reaped, and every reader sees the end of the stream.
class Console {
 public:
  virtual ~Console() = default;
  virtual bool spawn(const ConsoleCommand& command, std::string* error) = 0;
  // The input writer; a write blocked on a full console gives up when `cancel` is raised.
  virtual std::unique_ptr<ConsoleWriter> take_writer(const Wakeup& cancel, std::string* error) = 0;
  virtual std::unique_ptr<ConsoleReader> clone_reader(std::string* error) = 0;
  virtual bool resize(std::uint16_t cols, std::uint16_t rows) = 0;
  // Ends the started process (and its process group) at once.
  virtual void kill() = 0;
};

class ConsoleSystem {
 public:
  virtual ~ConsoleSystem() = default;
  // Opens a console of cols by rows character cells.
  virtual std::unique_ptr<Console> open(std::uint16_t cols, std::uint16_t rows,
                                        std::string* error) = 0;
};

// The operating system's pseudo terminals.
std::shared_ptr<ConsoleSystem> system_consoles();

}  // namespace qor::pty
