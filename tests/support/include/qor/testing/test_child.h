#pragma once

// A child process for a test that must run real code in it: allocate, take locks, start threads.
// Forking the test program for that is unsafe: another of its threads (a thread pool's, a reaper,
// a server under test) may hold a lock at the fork (the allocator's, the sanitizer's), and in the
// child that lock stays held for ever. So the child is this program started afresh, running only
// the function registered under its name, single-threaded, and exiting with what it returns.
//
//   const qor::testing::TestChild kSlowWrite("slow-write", [](const auto& args) {
//     write_file_atomic(args.at(0), "x");
//     return 0;
//   });
//   ...
//   int status = kSlowWrite.run({file.string()});   // as waitpid reports it
//
// Children are defined at namespace scope, so they are registered before main runs.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qor::testing {

class TestChild {
 public:
  using Main = std::function<int(const std::vector<std::string>& args)>;

  TestChild(std::string name, Main main);
  TestChild(const TestChild&) = delete;
  TestChild& operator=(const TestChild&) = delete;

  // Starts this program again as the child with `args` and waits for it; gives its wait status,
  // or -1 when it could not be started.
  int run(const std::vector<std::string>& args) const;

  // For the test main: when the command line names a child, runs it and gives its exit code.
  static std::optional<int> run_if_asked(int argc, char** argv);

 private:
  std::string name_;
};

}  // namespace qor::testing
