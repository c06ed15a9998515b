#pragma once

// Where the hook listens on this system: a Unix stream socket bound to a path in a private folder
// of the user's, never in the abstract namespace, and the checks on who may connect.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "qor/base/unique_fd.h"

namespace qor::hook {

// "qzk-hook-" and the first 16 lower-case hex digits of SHA-256 over the decimal uid: the same
// for every process of one user, different between users.
std::string socket_name(uid_t uid);

// The folder the socket lives in: $XDG_RUNTIME_DIR/<identifier> when XDG_RUNTIME_DIR names an
// absolute folder, else `fallback` (the app-data folder).
std::filesystem::path socket_folder(std::string_view identifier,
                                    const std::filesystem::path& fallback);

// Creates `folder` (and what is missing above it) with mode 0700 and opens it, then checks what
// was opened: a folder, not a link, owned by the effective uid, with no group or other bits.
// The descriptor, or the reason it cannot serve ("... is not a folder", "... is a link", ...).
std::variant<base::UniqueFd, std::string> open_private_folder(const std::filesystem::path& folder);

// A listening socket and the identity of the file it is bound to.
struct BoundSocket {
  base::UniqueFd listener;
  dev_t dev = 0;
  ino_t ino = 0;
};

// The listening socket, bound to `name` inside the checked folder (reached through its
// descriptor, so a swapped path cannot move it), mode 0600, close-on-exec and non-blocking.
// A socket file nobody answers on is removed first; one that answers means another server runs
// there. Gives the descriptor or the reason.
std::variant<BoundSocket, std::string> bind_hook_socket(int folder, const std::string& name,
                                                        const std::filesystem::path& shown);

// Removes the socket file `name` from the folder when it is still the file `bound` made (same
// device and inode), so a later server's socket is left alone.
void remove_hook_socket(int folder, const std::string& name, const BoundSocket& bound);

// Who is at the other end of an accepted socket.
struct PeerCreds {
  pid_t pid = 0;
  uid_t uid = 0;
};
std::optional<PeerCreds> peer_creds(int socket);

}  // namespace qor::hook
