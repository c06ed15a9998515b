/*
 * Collects a process tree depth first from the kernel's child lists, and signals the pids it is
 * handed. The list is a snapshot, so it has to be taken while the parents still live: orphans move
 * to another parent.
 */
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "descendants.h"

namespace qor::dap {
namespace {

void add_children(pid_t pid, std::vector<pid_t>& found) {
  std::error_code ec;
  std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  // Children are listed per thread, so each task is read; a process already gone sets ec and
  // leaves the loop empty.
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream children(task.path() / "children");
    pid_t child = 0;
    while (children >> child) {
      found.push_back(child);
      add_children(child, found);
    }
  }
}

}  // namespace

std::vector<pid_t> process_descendants(pid_t pid) {
  std::vector<pid_t> found;
  if (pid > 0) add_children(pid, found);
  return found;
}

void kill_processes(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
}

}  // namespace qor::dap
