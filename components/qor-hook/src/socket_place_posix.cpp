/*
 * Finds, checks and fills the place where the hook socket lives on a POSIX system. A caller picks
 * the folder and the name, opens the folder as a descriptor, binds the socket through that
 * descriptor and later hands the BoundSocket back for removal. Failures come back as text in a
 * variant, so a caller must look at which alternative it holds. The peer lookup at the end works
 * on an accepted connection and needs none of the other steps.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "qor/base/app_data.h"
#include "qor/base/hex.h"
#include "qor/base/os_error.h"
#include "qor/base/sha256.h"
#include "qor/hook/socket_place.h"

namespace qor::hook {

namespace {

std::string os_text(int error) { return base::os_error_text(error); }

// The path bind() and connect() take for `name` in the folder held by `folder`: through the
// descriptor's /proc entry, so the folder checked is the folder used.
std::optional<sockaddr_un> address_in(int folder, const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
  // An equal size fails too, since the copy below includes the terminating zero. With descriptor 7
  // and a name from socket_name() the path is 16 + 25 = 41 bytes, however deep the real folder
  // lies.
  if (path.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

}  // namespace

std::string socket_name(uid_t uid) {
  std::string digest = base::hex_lower(base::sha256(std::to_string(uid)));
  return "qzk-hook-" + digest.substr(0, 16);
}

std::filesystem::path socket_folder(std::string_view identifier,
                                    const std::filesystem::path& fallback) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value falls through to the fallback.
  if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / identifier;
  return fallback;
}

std::variant<base::UniqueFd, std::string> open_private_folder(const std::filesystem::path& folder) {
  if (auto failure = base::create_private_dirs(folder)) return *failure;
  struct stat link {};
  if (::lstat(folder.c_str(), &link) != 0) return folder.string() + ": " + os_text(errno);
  if (S_ISLNK(link.st_mode)) return folder.string() + " is a link";
  // O_NOFOLLOW makes the open fail if the last part of the path has become a link since the lstat.
  base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return folder.string() + ": " + os_text(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return folder.string() + ": " + os_text(errno);
  // The lstat and the open must have seen the same folder.
  if (st.st_dev != link.st_dev || st.st_ino != link.st_ino) {
    return folder.string() + " changed while it was checked";
  }
  if (!S_ISDIR(st.st_mode)) return folder.string() + " is not a folder";
  if (st.st_uid != ::geteuid()) return folder.string() + " belongs to another user";
  // No bit for group or others may be set: 0700 passes, while 0755 leaves 055 and is refused.
  if ((st.st_mode & 077) != 0) return folder.string() + " is open to other users";
  return fd;
}

std::variant<BoundSocket, std::string> bind_hook_socket(int folder, const std::string& name,
                                                        const std::filesystem::path& shown) {
  auto address = address_in(folder, name);
  if (!address) return shown.string() + ": the socket path is too long";
  const auto* addr = reinterpret_cast<const sockaddr*>(&*address);

  struct stat existing {};
  if (::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISSOCK(existing.st_mode)) return shown.string() + " is taken by something else";
    base::UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe) return os_text(errno);
    // The file alone does not tell whether a server is alive, so a connection is tried. Success
    // means that one listens, and ECONNREFUSED that the file is left over; other errors leave the
    // file alone.
    if (::connect(probe.get(), addr, sizeof(*address)) == 0) {
      return "another Scrivlet window listens on " + shown.string();
    }
    if (errno != ECONNREFUSED) return shown.string() + ": " + os_text(errno);
    // Nobody listens: the socket of a server that ended without removing it.
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
      return shown.string() + ": " + os_text(errno);
    }
  }

  base::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return os_text(errno);
  if (::bind(listener.get(), addr, sizeof(*address)) != 0) {
    // The name was free or freed a moment ago, so another process has taken it since.
    if (errno == EADDRINUSE) return "another Scrivlet window listens on " + shown.string();
    return shown.string() + ": " + os_text(errno);
  }
  // The folder already keeps everyone else out; the socket's own mode says the same.
  if (::fchmodat(folder, name.c_str(), 0600, 0) != 0) {
    // Saved first, because unlinkat() may overwrite errno.
    int error = errno;
    ::unlinkat(folder, name.c_str(), 0);
    return shown.string() + ": " + os_text(error);
  }
  struct stat made {};
  if (::listen(listener.get(), SOMAXCONN) != 0 ||
      ::fstatat(folder, name.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) {
    int error = errno;
    ::unlinkat(folder, name.c_str(), 0);
    return shown.string() + ": " + os_text(error);
  }
  // Device and inode let remove_hook_socket() recognise this very file later.
  return BoundSocket{std::move(listener), made.st_dev, made.st_ino};
}

void remove_hook_socket(int folder, const std::string& name, const BoundSocket& bound) {
  struct stat there {};
  if (::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return;
  // A different file under the same name belongs to someone else, such as a newer server, and
  // stays.
  if (there.st_dev != bound.dev || there.st_ino != bound.ino) return;
  ::unlinkat(folder, name.c_str(), 0);
}

std::optional<PeerCreds> peer_creds(int socket) {
  ucred cred{};
  socklen_t length = sizeof(cred);
  // The kernel recorded these values when the connection was made; the peer does not send them
  // itself.
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return std::nullopt;
  return PeerCreds{cred.pid, cred.uid};
}

}  // namespace qor::hook
