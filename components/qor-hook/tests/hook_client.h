#pragma once

// A plain blocking client of the hook socket for tests and benchmarks: connect, write lines, read
// lines with a generous safety wait (a stuck test fails instead of hanging).

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "qor/base/sha256.h"
#include "qor/base/unique_fd.h"
#include "qor/hook/exe_hash.h"

namespace qor::hook::testing {

// The measured hash of this very program (what the server sees when it is the client).
inline std::string own_exe_hash() {
  base::UniqueFd fd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  return sha256_of_fd(fd.get()).value_or("");
}

class HookTestClient {
 public:
  // `connect_now` false: the descriptor is made and connect() waits for the test to call it.
  explicit HookTestClient(const std::filesystem::path& socket, bool connect_now = true)
      : socket_(socket) {
    fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connect_now) connect();
  }

  bool connect() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof(address.sun_path) - 1);
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    return connected_;
  }

  bool connected() const { return connected_; }

  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool line(std::string_view text) { return write(std::string(text) + "\n"); }

  // The next line without its line feed; nothing at the end of the stream (or after the wait).
  std::optional<std::string> read_line(int wait_ms = 20000) {
    for (;;) {
      if (auto at = buffer_.find('\n'); at != std::string::npos) {
        std::string line = buffer_.substr(0, at);
        buffer_.erase(0, at + 1);
        return line;
      }
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, wait_ms) <= 0) return std::nullopt;
      char chunk[65536];
      ssize_t n = ::recv(fd_.get(), chunk, sizeof(chunk), 0);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Everything until the end of the stream (the server closed its end).
  std::string read_to_end(int wait_ms = 20000) {
    std::string all = std::exchange(buffer_, {});
    for (;;) {
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, wait_ms) <= 0) return all + "<no end>";
      char chunk[65536];
      ssize_t n = ::recv(fd_.get(), chunk, sizeof(chunk), 0);
      if (n <= 0) return all;
      all.append(chunk, static_cast<std::size_t>(n));
    }
  }

  int fd() const { return fd_.get(); }

 private:
  base::UniqueFd fd_;
  std::filesystem::path socket_;
  bool connected_ = false;
  std::string buffer_;
};

}  // namespace qor::hook::testing
