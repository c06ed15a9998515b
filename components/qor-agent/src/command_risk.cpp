/*
 * Describes a command for the permission request: which kinds of risk its text shows, and which
 * remote hosts it names. command_risks lower-cases the text once in a CommandText and runs five
 * independent tests on it; classify_command_risks adds the hosts, the directory and the background
 * flag as JSON. The tests look at text alone and run nothing, and their result informs the
 * approval without blocking a command.
 */
#include "qor/agent/command_risk.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>

#include "command_words.h"
#include "qor/agent/remote_target.h"
#include "qor/base/text_case.h"
#include "qor/workspace/sandbox.h"

namespace qor::agent {
namespace {

class CommandText {
 public:
  // words_ is built from lower_, so lower_ must stay declared first. It holds views rather than
  // strings, so neither lower_ nor the object should be changed or copied while they are in use.
  explicit CommandText(std::string_view command)
      : lower_(base::ascii_lower(command)), words_(command_words(lower_)) {}

  bool word(std::string_view w) const {
    return std::find(words_.begin(), words_.end(), w) != words_.end();
  }
  bool any_word(std::initializer_list<std::string_view> list) const {
    return std::any_of(list.begin(), list.end(), [&](std::string_view w) { return word(w); });
  }
  // Finds the text inside longer words too, where word() needs a whole one: "token" is held by
  // "tokenizer".
  bool holds(std::string_view text) const { return lower_.find(text) != std::string::npos; }
  bool holds_any(std::initializer_list<std::string_view> list) const {
    return std::any_of(list.begin(), list.end(), [&](std::string_view t) { return holds(t); });
  }

 private:
  std::string lower_;
  std::vector<std::string_view> words_;
};

// rsync also copies locally, so it counts only with a colon: "rsync -a src/ web:/srv" does, "rsync
// -a src/ dst/" does not.
bool reaches_another_machine(const CommandText& c) {
  return c.any_word({"ssh", "scp", "sftp", "plink", "pscp"}) || (c.word("rsync") && c.holds(":")) ||
         c.holds_any({"enter-pssession", "invoke-command -computername"});
}

// docker and kubectl need a subcommand that counts, so "docker build ." is not marked, while
// podman is marked whatever follows.
bool runs_inside_a_container(const CommandText& c) {
  return (c.word("docker") && c.any_word({"exec", "run", "cp"})) ||
         (c.word("kubectl") && c.word("exec")) || c.word("podman");
}

bool opens_a_database(const CommandText& c) {
  return c.any_word({"mysql", "mysqldump", "mariadb", "psql", "pg_dump", "mongo", "mongosh",
                     "redis-cli", "sqlcmd", "sqlite3"});
}

// ".env" is matched as a whole word, because holds() would also find it in ".envrc".
bool touches_a_credential(const CommandText& c) {
  return c.holds_any({"password", "passwd", "secret", "token", "api_key", "apikey", "id_rsa",
                      "id_ed25519", ".pem"}) ||
         c.word(".env");
}

// Most tools here count only with the option that makes them destructive: "git reset --hard" does,
// "git reset --soft" does not. The options are substrings, so "-f" also covers "git clean -fd".
bool can_destroy_data(const CommandText& c) {
  return (c.word("rm") && c.holds_any({" -rf", " -fr", " -r "})) ||
         (c.word("del") && c.holds("/s")) || (c.word("rmdir") && c.holds("/s")) ||
         (c.holds("remove-item") && c.holds("-recurse")) ||
         (c.word("git") && c.word("push") && c.holds_any({"--force", " -f"})) ||
         (c.word("git") && c.word("reset") && c.holds("--hard")) ||
         (c.word("git") && c.word("clean") && c.holds("-f")) ||
         c.holds_any({"drop table", "drop database", "truncate table", "delete from"}) ||
         c.word("mkfs") || (c.word("dd") && c.holds("of="));
}

}  // namespace

// One command can carry several risks, listed in this fixed order. An empty list means only that
// no pattern matched.
std::vector<std::string_view> command_risks(std::string_view command) {
  CommandText text(command);
  std::vector<std::string_view> risks;
  if (reaches_another_machine(text)) risks.push_back(kRiskRemote);
  if (runs_inside_a_container(text)) risks.push_back(kRiskContainer);
  if (opens_a_database(text)) risks.push_back(kRiskDatabase);
  if (touches_a_credential(text)) risks.push_back(kRiskCredential);
  if (can_destroy_data(text)) risks.push_back(kRiskDestructive);
  return risks;
}

nlohmann::json classify_command_risks(const std::filesystem::path& root, std::string_view command,
                                      const std::filesystem::path& cwd, bool background) {
  nlohmann::json risks = nlohmann::json::array();
  for (std::string_view risk : command_risks(command)) risks.push_back(risk);
  // Commands run with this process's environment, so the shell looks programs up along our PATH.
  std::optional<std::string> search_path;
  // An unset PATH leaves search_path empty, which stays distinct from a PATH set to an empty
  // string.
  if (const char* path = std::getenv("PATH")) search_path = path;
  RemoteTarget target = parse_remote_target(command, LocalPlace{root, cwd, search_path});
  nlohmann::json host = nullptr;
  // A single host is named only when the parse was complete and found exactly one. With two,
  // "host" is null and "hosts" still lists both.
  if (target.complete && target.hosts.size() == 1) host = target.hosts.front();
  return nlohmann::json{
      {"command", std::string(command)},
      {"cwd", workspace::display_path(root, cwd)},
      {"risks", std::move(risks)},
      {"remote", {{"hosts", target.hosts}, {"host", host}, {"onlyRemote", target.only_remote}}},
      {"background", background},
  };
}

}  // namespace qor::agent
