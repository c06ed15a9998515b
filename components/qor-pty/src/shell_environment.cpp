/*
 * Works out what a new shell starts with: its environment, its folder and its program. The session
 * thread builds the environment first and hands that copy to the other two, so HOME and PATH are
 * looked up in the same entries the shell gets. Nothing is kept between calls.
 */
#include "shell_environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include "qor/base/path_search.h"

extern char** environ;

namespace qor::pty {
namespace {

bool is_folder(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::vector<std::string> shell_environment() {
  std::vector<std::string> env;
  bool has_term = false;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // The "=" is part of the test: TERMINFO=x does not count as TERM, while an empty TERM= does
    // and is left alone.
    if (text.starts_with("TERM=")) has_term = true;
    env.emplace_back(text);
  }
  if (!has_term) env.emplace_back("TERM=xterm-256color");
  return env;
}

std::optional<std::string> environment_value(const std::vector<std::string>& env,
                                             std::string_view name) {
  for (const std::string& entry : env) {
    // The size test keeps entry[name.size()] in range, and the "=" stops PATH from matching
    // PATHEXT=x. Of two entries with the same name the first wins.
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

std::string working_folder(const std::optional<std::string>& cwd,
                           const std::vector<std::string>& env) {
  if (cwd && is_folder(*cwd)) return *cwd;
  if (auto home = environment_value(env, "HOME"); home && is_folder(*home)) return *home;
  return {};
}

std::optional<std::string> resolve_program(const std::string& program,
                                           const std::vector<std::string>& env) {
  if (program.find('/') != std::string::npos) return program;
  auto path = environment_value(env, "PATH");
  if (!path) return std::nullopt;
  if (auto found = base::find_on_path(program, *path)) return std::string(*found);
  return std::nullopt;
}

}  // namespace qor::pty
