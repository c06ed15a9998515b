#include "qor/agent/remote_target.h"

#include <algorithm>
#include <array>
#include <utility>

#include "command_words.h"
#include "qor/agent/sandbox.h"
#include "qor/agent/shell_split.h"
#include "qor/base/text_case.h"
#include "qor/base/utf8.h"

namespace qor::agent {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 6> kRemotePrograms = {"ssh",   "scp",   "sftp",
                                                             "rsync", "plink", "pscp"};

// The -o keys that change nothing but how the connection to the named host is made. Any other key
// (ProxyCommand, LocalCommand, KnownHostsCommand, Include, Hostname ...) may run a local program
// or reach another host, so no host allowance can cover it.
constexpr std::array<std::string_view, 10> kHarmlessOptionKeys = {"port",
                                                                  "user",
                                                                  "connecttimeout",
                                                                  "serveraliveinterval",
                                                                  "serveralivecountmax",
                                                                  "batchmode",
                                                                  "stricthostkeychecking",
                                                                  "identityfile",
                                                                  "loglevel",
                                                                  "userknownhostsfile"};

// Short options of the OpenSSH programs that take a value (getopt style: attached or the next
// word). -F (a config file), -I (a PKCS#11 library), -J and -W are refused before these matter.
constexpr std::string_view kSshValueOptions = "bcDEeFIiJLlmOopQRSWwB";
constexpr std::string_view kSftpValueOptions = "BbcDFiJloPRSsX";
constexpr std::string_view kScpValueOptions = "cDFiJloPSX";

// PuTTY's programs take whole-word options.
constexpr std::array<std::string_view, 13> kPlinkValueOptions = {
    "-P", "-l",       "-pw",       "-i",      "-L",       "-R",     "-D",
    "-m", "-hostkey", "-proxycmd", "-sercfg", "-loghost", "-pwfile"};
constexpr std::array<std::string_view, 15> kPscpValueOptions = {
    "-c", "-D", "-F",  "-i",       "-J",      "-l",         "-o",       "-P",
    "-S", "-X", "-pw", "-hostkey", "-sshlog", "-sshrawlog", "-proxycmd"};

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

// An -o value such as "Port=2222" or "User ann". False when the key is not a harmless one.
bool take_option_value(std::string_view value, ConnectOptions& options) {
  std::size_t key_end = value.find_first_of("= \t");
  std::string key = base::ascii_lower(value.substr(0, key_end));
  if (!contains(kHarmlessOptionKeys, key)) return false;
  std::string_view rest = key_end == std::string_view::npos ? "" : value.substr(key_end);
  rest = base::utf8_trim(rest);
  if (rest.starts_with('=')) rest = base::utf8_trim(rest.substr(1));
  if (key == "port") options.port = std::string(rest);
  if (key == "user") options.user = std::string(rest);
  return true;
}

enum class Program { ssh, sftp, plink, scp, pscp, rsync };

std::optional<Program> program_of(std::string_view first_token) {
  std::size_t slash = first_token.find_last_of("/\\");
  std::string name = base::ascii_lower(
      slash == std::string_view::npos ? first_token : first_token.substr(slash + 1));
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  if (name == "ssh") return Program::ssh;
  if (name == "sftp") return Program::sftp;
  if (name == "plink") return Program::plink;
  if (name == "scp") return Program::scp;
  if (name == "pscp") return Program::pscp;
  if (name == "rsync") return Program::rsync;
  return std::nullopt;
}

// Walks the options of ssh, sftp or plink from `at`, up to the first word that is not an option
// (or after "--"). Gives the index of that word, or nothing when an option makes the target
// unknown.
class OptionWalker {
 public:
  OptionWalker(Program program, const std::vector<std::string>& tokens, ConnectOptions& options)
      : program_(program), tokens_(tokens), options_(options) {}

  std::optional<std::size_t> walk(std::size_t at) {
    while (at < tokens_.size()) {
      const std::string& token = tokens_[at];
      if (token == "--") return at + 1;
      if (!token.starts_with('-') || token == "-") return at;
      std::optional<std::size_t> next =
          program_ == Program::plink ? putty_option(at) : getopt_option(at);
      if (!next) return std::nullopt;
      at = *next;
    }
    return at;
  }

 private:
  // OpenSSH reads clustered short options ("-vp22", "-vo Port=22"), so every letter counts.
  std::optional<std::size_t> getopt_option(std::size_t at) {
    const std::string& token = tokens_[at];
    std::string_view takes_value = program_ == Program::ssh ? kSshValueOptions : kSftpValueOptions;
    for (std::size_t i = 1; i < token.size(); ++i) {
      char letter = token[i];
      if (takes_value.find(letter) == std::string_view::npos) continue;
      std::string value;
      std::size_t next = at + 1;
      if (i + 1 < token.size()) {
        value = token.substr(i + 1);
      } else if (at + 1 < tokens_.size()) {
        value = tokens_[at + 1];
        next = at + 2;
      } else {
        return std::nullopt;
      }
      if (!take(letter, value)) return std::nullopt;
      return next;
    }
    return at + 1;
  }

  bool take(char letter, const std::string& value) {
    char port_letter = program_ == Program::ssh ? 'p' : 'P';
    switch (letter) {
      case 'J':  // a jump host
      case 'W':  // standard streams forwarded elsewhere
      case 'F':  // a config file can set ProxyCommand
      case 'I':  // a PKCS#11 library is local code
        return false;
      case 'o':
        return take_option_value(value, options_);
      case 'l':
        options_.user = value;
        return true;
      default:
        break;
    }
    // sftp -S and -D name a local program to run instead of ssh.
    if (program_ == Program::sftp && (letter == 'S' || letter == 'D')) return false;
    if (letter == port_letter) options_.port = value;
    return true;
  }

  std::optional<std::size_t> putty_option(std::size_t at) {
    const std::string& token = tokens_[at];
    bool has_next = at + 1 < tokens_.size();
    if (token.starts_with("-J") || token.starts_with("-W") || token.starts_with("-F") ||
        token.starts_with("-I") || token == "-proxycmd" || token == "-load") {
      return std::nullopt;  // another host, or a saved configuration that may run anything
    }
    if (token == "-o" || token == "-P" || token == "-l") {
      if (!has_next) return std::nullopt;
      const std::string& value = tokens_[at + 1];
      if (token == "-o" && !take_option_value(value, options_)) return std::nullopt;
      if (token == "-P") options_.port = value;
      if (token == "-l") options_.user = value;
      return at + 2;
    }
    if (token.starts_with("-o")) {
      if (!take_option_value(std::string_view(token).substr(2), options_)) return std::nullopt;
      return at + 1;
    }
    return contains(kPlinkValueOptions, token) ? at + 2 : at + 1;
  }

  Program program_;
  const std::vector<std::string>& tokens_;
  ConnectOptions& options_;
};

// ssh, sftp and plink: options, one target, then (after more options) the remote command.
Invocation one_target(Program program, const std::vector<std::string>& tokens) {
  ConnectOptions options;
  OptionWalker walker(program, tokens, options);
  std::optional<std::size_t> target_at = walker.walk(1);
  if (!target_at || *target_at >= tokens.size()) return give_up();
  const std::string& target = tokens[*target_at];
  // Options right after the host are read too (ssh parses them), up to the remote command.
  if (target != "-" && !walker.walk(*target_at + 1)) return give_up();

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
  return !path_starts_with(place->root, candidate) || !stays_within(place->root, candidate);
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
    if (token.starts_with("-J") || token == "-proxycmd" || token == "-3") return give_up();
    if (program == Program::pscp) {
      if (token == "-o" || token == "-P") {
        if (at + 1 >= tokens.size()) return give_up();
        if (token == "-o" && !take_option_value(tokens[at + 1], options)) return give_up();
        if (token == "-P") options.port = tokens[at + 1];
      }
      if (contains(kPscpValueOptions, token)) ++at;
      continue;
    }
    // OpenSSH scp reads clustered short options like ssh does.
    for (std::size_t i = 1; i < token.size(); ++i) {
      char letter = token[i];
      if (letter == '3') return give_up();  // copies through this machine between two hosts
      if (kScpValueOptions.find(letter) == std::string_view::npos) continue;
      std::string value;
      if (i + 1 < token.size()) {
        value = token.substr(i + 1);
      } else if (at + 1 < tokens.size()) {
        value = tokens[++at];
      } else {
        return give_up();
      }
      // -F may set ProxyCommand, -S and -D name a local program, -J is a jump host.
      if (letter == 'F' || letter == 'S' || letter == 'D' || letter == 'J') return give_up();
      if (letter == 'o') {
        ConnectOptions from_o;
        if (!take_option_value(value, from_o) || from_o.user) return give_up();
        if (from_o.port) options.port = from_o.port;
      }
      if (letter == 'P') options.port = value;
      break;
    }
  }
  Invocation invocation;
  for (std::string_view operand : operands) {
    if (!take_operand(operand, options.port, place, invocation)) return give_up();
  }
  if (invocation.hosts.empty()) return give_up();  // a purely local copy reaches no host
  return invocation;
}

// The port of rsync's remote shell, which must be plain ssh; nothing when it is anything else.
std::optional<std::optional<std::string>> rsync_shell_port(std::string_view shell) {
  std::optional<ShellWords> words = shell_split(shell);
  if (!words || words->tokens.empty() || words->tokens[0] != "ssh") return std::nullopt;
  const std::vector<std::string>& tokens = words->tokens;
  std::optional<std::string> port;
  for (std::size_t at = 1; at < tokens.size(); ++at) {
    const std::string& token = tokens[at];
    if (token == "-p") {
      if (at + 1 >= tokens.size()) return std::nullopt;
      port = tokens[++at];
    } else if (token.starts_with("-p")) {
      port = token.substr(2);
    } else if (token == "-i" || token == "-l" || token == "-c") {
      ++at;
    } else if (token.starts_with("-o") || token.starts_with("-J") || token.starts_with("-F") ||
               token.starts_with("-I") || !token.starts_with('-')) {
      return std::nullopt;
    }
  }
  return port;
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
  target.complete = no_remoting;
  target.only_remote = !words->special;
  int analysed = 0;
  auto run_command = [&](const std::vector<std::string>& tokens) {
    if (tokens.empty()) return;
    std::optional<Program> program = program_of(tokens[0]);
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
