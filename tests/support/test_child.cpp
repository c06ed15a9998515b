/*
 * Maps names to functions and runs one in a new process of the same executable. The parent passes
 * a flag, the name and the arguments; the new process registers the same children before main,
 * which then looks the name up.
 */
#include "qor/testing/test_child.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string_view>

extern char** environ;

namespace qor::testing {
namespace {

constexpr std::string_view kChildFlag = "--qor-test-child";

std::map<std::string, TestChild::Main>& children() {
  // Built on first use, so constructors in other source files can register whatever the
  // initialization order.
  static std::map<std::string, TestChild::Main> registered;
  return registered;
}

}  // namespace

TestChild::TestChild(std::string name, Main main) : name_(std::move(name)) {
  children().emplace(name_, std::move(main));
}

int TestChild::run(const std::vector<std::string>& args) const {
  // Everything the child needs is built before the spawn; posix_spawn itself only execs.
  std::vector<std::string> words = {"/proc/self/exe", std::string(kChildFlag), name_};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into the strings, so words must not change from here on.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal can interrupt the wait, which is then repeated.
    if (errno != EINTR) return -1;
  }
  return status;
}

std::optional<int> TestChild::run_if_asked(int argc, char** argv) {
  if (argc < 3 || argv[1] != kChildFlag) return std::nullopt;
  auto found = children().find(argv[2]);
  if (found == children().end()) {
    std::fprintf(stderr, "no test child named %s\n", argv[2]);
    return 2;
  }
  // For run({"a"}) argc is 4, and the function gets just "a".
  return found->second(std::vector<std::string>(argv + 3, argv + argc));
}

}  // namespace qor::testing
