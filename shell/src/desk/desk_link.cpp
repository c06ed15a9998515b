/*
 * Queues newline-terminated frames from several threads and writes them one at a time on the
 * socket's executor. send starts a write chain only when none is running, and write_next goes on
 * after each completed write until the queue is empty. mutex_ guards the queue and the three
 * flags. These methods touch the socket only in posted work or completion handlers, and each of
 * those holds a shared_from_this, so a DeskLink must be owned by a shared_ptr.
 */
#include "desk/desk_link.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

namespace qor::shell {

namespace asio = boost::asio;

bool DeskLink::send(std::string frame) {
  std::lock_guard lock(mutex_);
  if (ended_ || finishing_) return false;
  frame.push_back('\n');
  queue_.push_back(std::move(frame));
  if (!writing_) {
    writing_ = true;
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->write_next(); });
  }
  return true;
}

void DeskLink::finish() {
  std::lock_guard lock(mutex_);
  finishing_ = true;
  // While a write is running, write_next does the shutdown once the queue is empty.
  if (!writing_) {
    ended_ = true;
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      boost::system::error_code ignored;
      self->socket_.shutdown(Socket::shutdown_send, ignored);
    });
  }
}

void DeskLink::stop() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    queue_.clear();
  }
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->socket_.shutdown(Socket::shutdown_both, ignored);
    self->socket_.close(ignored);
  });
}

// Runs on the socket's strand.
void DeskLink::write_next() {
  {
    std::lock_guard lock(mutex_);
    if (ended_ || queue_.empty()) {
      writing_ = false;
      if (finishing_ && !ended_) {
        ended_ = true;
        boost::system::error_code ignored;
        socket_.shutdown(Socket::shutdown_send, ignored);
      }
      return;
    }
    // current_ keeps the bytes alive until the write completes, because asio::buffer only points
    // at them.
    current_ = std::move(queue_.front());
    queue_.pop_front();
  }
  asio::async_write(socket_, asio::buffer(current_),
                    [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                      if (ec) {
                        std::lock_guard lock(self->mutex_);
                        self->ended_ = true;
                        self->writing_ = false;
                        self->queue_.clear();
                        return;
                      }
                      self->write_next();
                    });
}

}  // namespace qor::shell
