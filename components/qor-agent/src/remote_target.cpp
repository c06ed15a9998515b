#include "qor/agent/remote_target.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "command_words.h"
#include "qor/agent/shell_split.h"
#include "qor/base/path_search.h"
#include "qor/base/text_case.h"
#include "qor/base/utf8.h"
#include "qor/workspace/sandbox.h"

namespace qor::agent {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 6> kRemotePrograms = {"ssh",   "scp",   "sftp",
                                                             "rsync", "plink", "pscp"};

// The -o keys that only choose the remote end (port, user, the key to log in with) or how long
// and how quietly the connection is tried. Any other key may run a local program (ProxyCommand,
// LocalCommand, KnownHostsCommand, Match exec), read a config (Include), reach another host
// (Hostname, ProxyJump), write a local file (UserKnownHostsFile, ControlPath), accept another
// end's key (StrictHostKeyChecking) or forward something (LocalForward, SendEnv), so no host
// allowance can cover it.
constexpr std::array<std::string_view, 8> kRemoteEndOptionKeys = {
    "port",      "user",     "identityfile",        "connecttimeout",
    "batchmode", "loglevel", "serveraliveinterval", "serveralivecountmax"};

// The options of the OpenSSH programs a host allowance covers: an allow-list, since anything not
// known to only choose the remote end (a log file -E, a config -F, a control socket -S, forwards
// -L -R -D -W, agent and X11 forwarding -A -X -Y, running in the background -f) asks the user.
// The identity file (-i) is only read, to log in, and its secret never leaves this machine.
struct OpensshOptions {
  std::string_view with_value;  // letters whose value follows, attached or as the next word
  std::string_view flags;  // letters without a value that change nothing outside the connection
  char port;
  char user;  // 0 when the program has no user option
};
constexpr OpensshOptions kSshOptions{"ilop", "46CNTaknqtvx", 'p', 'l'};
constexpr OpensshOptions kSftpOptions{"Pilo", "46Cpqrv", 'P', 'l'};
constexpr OpensshOptions kScpOptions{"Pilo", "46BCpqrv", 'P', 0};  // scp -l is a bandwidth limit

// PuTTY's programs take whole-word options; the same allow-list, by their names.
struct PuttyOptions {
  std::span<const std::string_view> with_value;
  std::span<const std::string_view> flags;
};
constexpr std::array<std::string_view, 4> kPlinkValueOptions = {"-P", "-l", "-i", "-pw"};
constexpr std::array<std::string_view, 11> kPlinkFlags = {"-ssh", "-batch", "-v", "-4", "-6", "-C",
                                                          "-t",   "-T",     "-N", "-x", "-a"};
constexpr std::array<std::string_view, 3> kPscpValueOptions = {"-P", "-i", "-pw"};
constexpr std::array<std::string_view, 8> kPscpFlags = {"-r", "-p", "-q", "-v",
                                                        "-4", "-6", "-C", "-batch"};
constexpr PuttyOptions kPlinkOptions{kPlinkValueOptions, kPlinkFlags};
constexpr PuttyOptions kPscpOptions{kPscpValueOptions, kPscpFlags};

// rsync options whose value names a local file or folder; it is judged like a local operand.
constexpr std::array<std::string_view, 16> kRsyncLocalPathOptions = {
    "--log-file=",     "--files-from=",       "--password-file=", "--exclude-from=",
    "--include-from=", "--temp-dir=",         "--backup-dir=",    "--compare-dest=",
    "--copy-dest=",    "--link-dest=",        "--partial-dir=",   "--write-batch=",
    "--read-batch=",   "--only-write-batch=", "--early-input=",   "--config="};

template <typename List>
bool contains(const List& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// What one invocation of a remote program yields.
struct Invocation {
  bool gave_up = false;
  std::vector<std::string> hosts;
  int invocations = 1;         // analysed program words (rsync's ssh remote shell adds one)
  bool local_outside = false;  // a local operand lies outside the workspace
};

Invocation give_up() {
  Invocation invocation;
  invocation.gave_up = true;
  return invocation;
}

struct ConnectOptions {
  std::optional<std::string> user;
  std::optional<std::string> port;
};

// An -o value such as "Port=2222" or "User ann". False when the key is not one that only chooses
// the remote end.
bool take_option_value(std::string_view value, ConnectOptions& options) {
  std::size_t key_end = value.find_first_of("= \t");
  std::string key = base::ascii_lower(value.substr(0, key_end));
  if (!contains(kRemoteEndOptionKeys, key)) return false;
  std::string_view rest = key_end == std::string_view::npos ? "" : value.substr(key_end);
  rest = base::utf8_trim(rest);
  if (rest.starts_with('=')) rest = base::utf8_trim(rest.substr(1));
  if (key == "port") options.port = std::string(rest);
  if (key == "user") options.user = std::string(rest);
  return true;
}

// Reads the option word at `at` the way OpenSSH's getopt does: clustered letters ("-vp22",
// "-vo Port=22"), a value attached or in the next word. Gives the index after the option, or
// nothing when it is not one a host allowance covers (or its value is missing).
std::optional<std::size_t> openssh_option(const OpensshOptions& allowed,
                                          const std::vector<std::string>& tokens, std::size_t at,
                                          ConnectOptions& options) {
  const std::string& token = tokens[at];
  for (std::size_t i = 1; i < token.size(); ++i) {
    char letter = token[i];
    if (allowed.flags.find(letter) != std::string_view::npos) continue;
    if (allowed.with_value.find(letter) == std::string_view::npos) return std::nullopt;
    std::string value;
    std::size_t next = at + 1;
    if (i + 1 < token.size()) {
      value = token.substr(i + 1);
    } else if (at + 1 < tokens.size()) {
      value = tokens[at + 1];
      next = at + 2;
    } else {
      return std::nullopt;
    }
    if (letter == 'o' && !take_option_value(value, options)) return std::nullopt;
    if (letter == allowed.port) options.port = std::move(value);
    if (letter == allowed.user) options.user = std::move(value);
    return next;
  }
  return at + 1;
}

enum class Program { ssh, sftp, plink, scp, pscp, rsync };

// The remote program a command's first word names. Only a bare name counts: the shell looks it up
// along PATH. A name with a folder names a file directly, and "./ssh" or "tools/scp" may be a
// program the agent wrote; absolute names are not told apart, so "/usr/bin/ssh" asks too.
std::optional<Program> program_of(std::string_view first_token) {
  if (first_token.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
  std::string name = base::ascii_lower(first_token);
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  if (name == "ssh") return Program::ssh;
  if (name == "sftp") return Program::sftp;
  if (name == "plink") return Program::plink;
  if (name == "scp") return Program::scp;
  if (name == "pscp") return Program::pscp;
  if (name == "rsync") return Program::rsync;
  return std::nullopt;
}

std::optional<std::size_t> putty_option(const PuttyOptions& allowed,
                                        const std::vector<std::string>& tokens, std::size_t at,
                                        ConnectOptions& options) {
  const std::string& token = tokens[at];
  if (contains(allowed.flags, token)) return at + 1;
  if (!contains(allowed.with_value, token) || at + 1 >= tokens.size()) return std::nullopt;
  const std::string& value = tokens[at + 1];
  if (token == "-P") options.port = value;
  if (token == "-l") options.user = value;
  return at + 2;
}

// The option word at `at` of `program` (for rsync, of its remote shell, which must be ssh): the
// index after it, or nothing when a host allowance cannot cover it.
std::optional<std::size_t> option_at(Program program, const std::vector<std::string>& tokens,
                                     std::size_t at, ConnectOptions& options) {
  switch (program) {
    case Program::ssh:
    case Program::rsync:
      return openssh_option(kSshOptions, tokens, at, options);
    case Program::sftp:
      return openssh_option(kSftpOptions, tokens, at, options);
    case Program::scp:
      return openssh_option(kScpOptions, tokens, at, options);
    case Program::plink:
      return putty_option(kPlinkOptions, tokens, at, options);
    case Program::pscp:
      return putty_option(kPscpOptions, tokens, at, options);
  }
  return std::nullopt;
}

// Walks the options from `at` up to the first word that is not an option (or after "--"). Gives
// the index of that word, or nothing when an option is not one a host allowance covers.
std::optional<std::size_t> walk_options(Program program, const std::vector<std::string>& tokens,
                                        std::size_t at, ConnectOptions& options) {
  while (at < tokens.size()) {
    const std::string& token = tokens[at];
    if (token == "--") return at + 1;
    if (!token.starts_with('-') || token == "-") return at;
    std::optional<std::size_t> next = option_at(program, tokens, at, options);
    if (!next) return std::nullopt;
    at = *next;
  }
  return at;
}

// ssh, sftp and plink: options, one target, then (after more options) the remote command.
Invocation one_target(Program program, const std::vector<std::string>& tokens) {
  ConnectOptions options;
  std::optional<std::size_t> target_at = walk_options(program, tokens, 1, options);
  if (!target_at || *target_at >= tokens.size()) return give_up();
  const std::string& target = tokens[*target_at];
  // Options right after the host are read too (ssh parses them), up to the remote command.
  if (target != "-" && !walk_options(program, tokens, *target_at + 1, options)) return give_up();

  std::optional<std::string> user = options.user;
  std::optional<std::string> port = options.port;
  std::string host;
  std::optional<UrlTarget> url = parse_url_target(target, "ssh://");
  if (!url) url = parse_url_target(target, "sftp://");
  if (url) {
    if (url->user) user = url->user;
    if (url->port) port = url->port;
    host = url->host;
  } else {
    UserHost split = split_user_host(target);
    if (split.user) user = split.user;
    host = split.host;
    if (program == Program::sftp) host = host.substr(0, host.find(':'));
  }
  std::optional<std::string> formatted = format_remote_host(user, host, port);
  if (!formatted) return give_up();
  Invocation invocation;
  invocation.hosts.push_back(std::move(*formatted));
  return invocation;
}

// Whether a local operand of a copy may read or write outside the workspace. Anything the shell
// would expand (a home folder, a variable, braces, a pattern) or a ".." is taken as outside, since
// the words alone do not say where it leads.
bool local_operand_outside(const std::optional<LocalPlace>& place, std::string_view operand) {
  if (!place) return true;
  if (operand.starts_with('~') || operand.find_first_of("$`{}*?[") != std::string_view::npos) {
    return true;
  }
  fs::path path(operand);
  for (const fs::path& piece : path) {
    if (piece == "..") return true;
  }
  fs::path candidate = (path.is_absolute() ? path : place->cwd / path).lexically_normal();
  return !workspace::path_starts_with(place->root, candidate) ||
         !workspace::stays_within(place->root, candidate);
}

// Whether `folder` lies in the workspace, by its text or on disk. One that cannot be judged (a link
// that leads nowhere yet) counts as inside.
bool in_workspace(const fs::path& root, const fs::path& folder) {
  std::optional<fs::path> real = workspace::canonical_destination(folder);
  return !real || workspace::path_starts_with(root, folder) ||
         workspace::path_starts_with(workspace::canonicalize_or_keep(root), *real);
}

// Whether the shell's lookup of the bare `name` along the command's PATH may land in the
// workspace: a folder of it is searched before a program of that name is found outside it. An
// empty or relative entry is the working folder's, where the agent works. Such a folder counts
// even while it holds no program of that name, since the agent may put one there after this check.
bool lookup_may_reach_workspace(const std::string& name, const LocalPlace& place) {
  if (!place.search_path) return false;
  std::string_view rest = *place.search_path;
  for (;;) {
    std::size_t colon = rest.find(':');
    fs::path folder = fs::path(rest.substr(0, colon)).lexically_normal();
    if (!folder.is_absolute() || in_workspace(place.root, folder)) return true;
    if (base::is_executable_file(folder / name)) return false;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// Adds the operand's host, or notes a local operand; false to give up.
bool take_operand(std::string_view operand, std::optional<std::string_view> port,
                  const std::optional<LocalPlace>& place, Invocation& invocation) {
  RemoteOperand parsed = parse_remote_operand(operand, port);
  switch (parsed.kind) {
    case RemoteOperand::Kind::unusable:
      return false;
    case RemoteOperand::Kind::remote:
      invocation.hosts.push_back(std::move(parsed.host));
      return true;
    case RemoteOperand::Kind::local:
      break;
  }
  if (local_operand_outside(place, operand)) invocation.local_outside = true;
  return true;
}

Invocation scp_like(Program program, const std::vector<std::string>& tokens,
                    const std::optional<LocalPlace>& place) {
  std::vector<std::string_view> operands;
  ConnectOptions options;
  bool options_ended = false;
  for (std::size_t at = 1; at < tokens.size(); ++at) {
    const std::string& token = tokens[at];
    if (options_ended || token.size() == 1 || !token.starts_with('-')) {
      operands.push_back(token);
      continue;
    }
    if (token == "--") {
      options_ended = true;
      continue;
    }
    std::optional<std::size_t> next = option_at(program, tokens, at, options);
    if (!next) return give_up();
    at = *next - 1;
  }
  // The host texts come from the operands, so a user set apart from them would not show in them.
  if (options.user) return give_up();
  Invocation invocation;
  for (std::string_view operand : operands) {
    if (!take_operand(operand, options.port, place, invocation)) return give_up();
  }
  if (invocation.hosts.empty()) return give_up();  // a purely local copy reaches no host
  return invocation;
}

// The port of rsync's remote shell, which must be plain ssh with options a host allowance covers;
// nothing when it is anything else. rsync cuts the text at blanks only, so a "#" in it is no
// comment: giving up on it keeps the words read here those rsync passes on.
std::optional<std::optional<std::string>> rsync_shell_port(std::string_view shell) {
  if (shell.find('#') != std::string_view::npos) return std::nullopt;
  std::optional<ShellWords> words = shell_split(shell);
  if (!words || words->tokens.empty() || words->tokens[0] != "ssh") return std::nullopt;
  ConnectOptions options;
  std::optional<std::size_t> end = walk_options(Program::rsync, words->tokens, 1, options);
  // Any word that is not an option would become ssh's host; a user would not show in the host
  // texts, which come from the operands.
  if (!end || *end != words->tokens.size() || options.user) return std::nullopt;
  return options.port;
}

Invocation rsync(const std::vector<std::string>& tokens, const std::optional<LocalPlace>& place) {
  std::vector<std::string> shells;
  std::vector<std::string_view> operands;
  Invocation invocation;
  for (std::size_t at = 1; at < tokens.size(); ++at) {
    const std::string& token = tokens[at];
    if (token == "-e" || token == "--rsh") {
      if (at + 1 >= tokens.size()) return give_up();
      shells.push_back(tokens[++at]);
    } else if (token.starts_with("--rsh=")) {
      shells.push_back(token.substr(6));
    } else if (token.starts_with("--")) {
      for (std::string_view option : kRsyncLocalPathOptions) {
        if (token.starts_with(option) &&
            local_operand_outside(place, std::string_view(token).substr(option.size()))) {
          invocation.local_outside = true;
        }
      }
    } else if (token.starts_with('-')) {
      // Clustered short options: "-ave ssh" gives the remote shell to -e.
      std::size_t e = token.find('e', 1);
      if (e == std::string::npos) continue;
      if (e + 1 < token.size()) {
        shells.push_back(token.substr(e + 1));
      } else {
        if (at + 1 >= tokens.size()) return give_up();
        shells.push_back(tokens[++at]);
      }
    } else {
      operands.push_back(token);
    }
  }
  std::optional<std::string> port;
  for (const std::string& shell : shells) {
    std::optional<std::optional<std::string>> shell_port = rsync_shell_port(shell);
    if (!shell_port) return give_up();
    if (*shell_port) port = *shell_port;
    ++invocation.invocations;
  }
  if (operands.empty()) return give_up();
  for (std::string_view operand : operands) {
    if (operand.find("::") != std::string_view::npos) return give_up();  // daemon syntax
    if (!take_operand(operand, port, place, invocation)) return give_up();
  }
  if (invocation.hosts.empty()) return give_up();
  return invocation;
}

Invocation analyse(Program program, const std::vector<std::string>& tokens,
                   const std::optional<LocalPlace>& place) {
  switch (program) {
    case Program::ssh:
    case Program::sftp:
    case Program::plink:
      return one_target(program, tokens);
    case Program::scp:
    case Program::pscp:
      return scp_like(program, tokens, place);
    case Program::rsync:
      return rsync(tokens, place);
  }
  return give_up();
}

// The number of remote program words in the line, URL schemes aside: the analysis is complete
// only when it met each of them as a program it understood.
int expected_invocations(std::string lower) {
  for (std::string_view scheme : {"ssh://", "sftp://", "scp://", "rsync://"}) {
    for (std::size_t at = lower.find(scheme); at != std::string::npos;
         at = lower.find(scheme, at + 2)) {
      lower.replace(at, scheme.size(), "//");
    }
  }
  int count = 0;
  for (std::string_view word : command_words(lower)) {
    if (word.ends_with(".exe")) word.remove_suffix(4);
    if (contains(kRemotePrograms, word)) ++count;
  }
  return count;
}

bool is_operator(std::string_view token) {
  return token == "&&" || token == "||" || token == "&" || token == ";" || token == "|";
}

}  // namespace

RemoteTarget parse_remote_target(std::string_view command, const std::optional<LocalPlace>& place) {
  std::string lower = base::ascii_lower(command);
  bool no_remoting = lower.find("enter-pssession") == std::string::npos &&
                     lower.find("invoke-command") == std::string::npos;
  int expected = expected_invocations(lower);
  std::optional<ShellWords> words = shell_split(command);
  if (!words) return {};

  RemoteTarget target;
  // Words the shell still rewrites are not the words it runs, so nothing read from them holds.
  target.complete = no_remoting && !words->unmodelled;
  target.only_remote = !words->special;
  int analysed = 0;
  auto run_command = [&](const std::vector<std::string>& tokens) {
    if (tokens.empty()) return;
    std::optional<Program> program = program_of(tokens[0]);
    // rsync starts ssh along PATH too, unless told otherwise by a remote shell that must be ssh.
    if (program && place &&
        (lookup_may_reach_workspace(tokens[0], *place) ||
         (*program == Program::rsync && lookup_may_reach_workspace("ssh", *place)))) {
      program.reset();
    }
    if (!program) {
      target.only_remote = false;
      return;
    }
    Invocation invocation = analyse(*program, tokens, place);
    analysed += invocation.invocations;
    if (invocation.gave_up) {
      target.complete = false;
      return;
    }
    if (invocation.local_outside) target.only_remote = false;
    for (std::string& host : invocation.hosts) {
      if (!contains(target.hosts, host)) target.hosts.push_back(std::move(host));
    }
  };
  std::vector<std::string> tokens;
  for (std::string& token : words->tokens) {
    if (is_operator(token)) {
      run_command(tokens);
      tokens.clear();
    } else {
      tokens.push_back(std::move(token));
    }
  }
  run_command(tokens);

  if (analysed != expected || target.hosts.empty()) {
    target.complete = false;
    target.only_remote = false;
  } else if (!target.complete) {
    target.only_remote = false;
  }
  return target;
}

RemoteOperand parse_remote_operand(std::string_view text, std::optional<std::string_view> port) {
  auto from = [](std::optional<std::string> host) {
    if (!host) return RemoteOperand{RemoteOperand::Kind::unusable, {}};
    return RemoteOperand{RemoteOperand::Kind::remote, std::move(*host)};
  };
  std::optional<std::string> default_port;
  if (port) default_port = std::string(*port);
  for (std::string_view scheme : {"scp://", "sftp://", "rsync://", "ssh://"}) {
    if (std::optional<UrlTarget> url = parse_url_target(text, scheme)) {
      return from(format_remote_host(url->user, url->host, url->port ? url->port : default_port));
    }
  }
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string_view before = text.substr(0, colon);
  // There are no drive letters here: "c:/x" names the host c, as scp and rsync read it.
  if (before.find_first_of("/\\") != std::string_view::npos) return {};
  UserHost split = split_user_host(before);
  return from(format_remote_host(split.user, split.host, default_port));
}

std::optional<UrlTarget> parse_url_target(std::string_view text, std::string_view scheme) {
  if (!text.starts_with(scheme)) return std::nullopt;
  std::string_view authority = text.substr(scheme.size());
  authority = authority.substr(0, authority.find('/'));
  UserHost split = split_user_host(authority);
  std::string_view rest = split.host;
  UrlTarget url;
  url.user = std::move(split.user);
  // A bracketed IPv6 host keeps its colons; the port follows the closing bracket.
  std::size_t separator = std::string_view::npos;
  if (rest.starts_with('[') && rest.find(']') != std::string_view::npos) {
    std::size_t close = rest.find(']');
    if (close + 1 < rest.size() && rest[close + 1] == ':') separator = close + 1;
  } else {
    separator = rest.rfind(':');
  }
  if (separator == std::string_view::npos) {
    url.host = std::string(rest);
  } else {
    url.host = std::string(rest.substr(0, separator));
    url.port = std::string(rest.substr(separator + 1));
  }
  return url;
}

UserHost split_user_host(std::string_view text) {
  std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) return UserHost{std::nullopt, std::string(text)};
  return UserHost{std::string(text.substr(0, at)), std::string(text.substr(at + 1))};
}

std::optional<std::string> format_remote_host(const std::optional<std::string>& user,
                                              std::string_view host,
                                              const std::optional<std::string>& port) {
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  if (host.empty() || host.front() == '-') return std::nullopt;
  std::string text =
      user && !user->empty() ? *user + "@" + base::ascii_lower(host) : base::ascii_lower(host);
  if (!port || *port == "22") return text;
  if (!all_digits(*port)) return std::nullopt;
  return text + ":" + *port;
}

std::string program_stem(std::string_view program) {
  std::size_t slash = program.find_last_of("/\\");
  if (slash != std::string_view::npos) program.remove_prefix(slash + 1);
  std::size_t dot = program.rfind('.');
  if (dot != std::string_view::npos) program = program.substr(0, dot);
  return base::ascii_lower(program);
}

std::vector<std::string> cmd_exe_args(std::string_view command) {
  return {"/d", "/s", "/c", "\"" + std::string(command) + "\""};
}

}  // namespace qor::agent
