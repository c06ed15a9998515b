#pragma once

// Which remote hosts a command line reaches, read from the line alone: each invocation of ssh,
// scp, sftp, rsync, plink or pscp is followed through its own option syntax to its target. When
// in doubt the analysis gives up (complete false), which leaves the decision to the user.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::agent {

struct RemoteTarget {
  // Host texts in the order found, without duplicates: host, or user@host, with ":port" unless
  // the port is 22 (see format_remote_host).
  std::vector<std::string> hosts;
  // Every remote invocation was understood and at least one host was found.
  bool complete = false;
  // complete, and every command of the line is a remote invocation, the line holds no
  // substitution or redirection, and no local operand of scp or rsync lies outside the workspace.
  // A remote invocation is a bare program name whose options only choose the remote end (see
  // parse_remote_target).
  bool only_remote = false;
};

// Where local operands of scp and rsync are judged: a local operand relative to `cwd` (or
// absolute) that lies outside `root` makes the line not only remote, since the copy then reads or
// writes a local place outside the workspace. Without a place every local operand counts as
// outside.
struct LocalPlace {
  std::filesystem::path root;
  std::filesystem::path cwd;
  // The PATH the command runs with. A remote program's bare name is the remote client only when
  // the shell's lookup along it cannot land in the workspace (no folder of the workspace, and no
  // empty or relative entry, comes before the program found outside). Without one the name is
  // taken as the system's program.
  std::optional<std::string> search_path = std::nullopt;
};

// The analysis of `command` as the agent sent it. Never fails; an unterminated quote gives an
// empty, incomplete result. It is incomplete when the line holds words the shell still rewrites
// (an expansion, a pattern, braces), when a remote program is named with a folder, and when an
// option may do more than choose the remote end: the options are an allow-list (port, user,
// identity file, -o Port/User/IdentityFile and a few timing and logging keys, and flags such as
// -v, -q, -4, -C, -t), so log files, configs, control sockets and forwards all give up.
RemoteTarget parse_remote_target(std::string_view command,
                                 const std::optional<LocalPlace>& place = std::nullopt);

// One operand of scp or rsync.
struct RemoteOperand {
  enum class Kind { local, remote, unusable };
  Kind kind = Kind::local;
  std::string host;  // for remote: the host text
};
// "host:path", "user@host:path" or an scp/sftp/rsync/ssh URL; anything with "/" or "\" before
// the first ":", or no ":" at all, is local. A single letter before the ":" is a host, as the
// copy programs read it here (there are no drive letters).
RemoteOperand parse_remote_operand(std::string_view text, std::optional<std::string_view> port);

struct UrlTarget {
  std::optional<std::string> user;
  std::string host;
  std::optional<std::string> port;
};
// Nothing when `text` does not begin with `scheme` (for instance "ssh://"), else the authority's
// user, host and port. A bracketed IPv6 host keeps its colons.
std::optional<UrlTarget> parse_url_target(std::string_view text, std::string_view scheme);

struct UserHost {
  std::optional<std::string> user;
  std::string host;
};
// Splits at the last "@"; without one there is no user.
UserHost split_user_host(std::string_view text);

// The host text trusted hosts are kept as: brackets removed from the ends of `host` and its ASCII
// letters lowered; "user@" before it when a non-empty user is given; ":port" after it unless the
// port is absent or 22. Nothing for an empty host, a host beginning with "-", or a port that is
// not all ASCII digits.
std::optional<std::string> format_remote_host(const std::optional<std::string>& user,
                                              std::string_view host,
                                              const std::optional<std::string>& port);

// The program's name without folder and without its last extension, ASCII letters lowered:
// "C:/Tools/PWSH.EXE" gives "pwsh", "python3.11" gives "python3", ".bashrc" gives "".
std::string program_stem(std::string_view program);

// The arguments that run `command` through cmd.exe: "/d", "/s", "/c" and the command in double
// quotes.
std::vector<std::string> cmd_exe_args(std::string_view command);

}  // namespace qor::agent
