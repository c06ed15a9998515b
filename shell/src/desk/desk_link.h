#pragma once

// One end of a link between windows on the shared runtime: a single writer drains an unbounded
// queue of frames in order, so no sender ever waits for the socket.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "qor/desk/registry.h"

namespace qor::shell {

class DeskLink : public desk::LinkEnd, public std::enable_shared_from_this<DeskLink> {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  explicit DeskLink(Socket socket) : socket_(std::move(socket)) {}

  bool send(std::string frame) override;
  // No more frames: what is queued still goes out, then the write side is shut down.
  void finish();
  // Ends the link at once (reads and writes fail).
  void stop();
  Socket& socket() { return socket_; }

 private:
  void write_next();

  Socket socket_;
  std::mutex mutex_;
  std::deque<std::string> queue_;
  std::string current_;
  bool writing_ = false;
  bool finishing_ = false;
  bool ended_ = false;
};

}  // namespace qor::shell
