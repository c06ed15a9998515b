/*
 * Copies of a Reply point at one Shared record, which holds the sender and an atomic flag. The
 * public methods turn their input into JSON text and pass it to send, where the flag lets one
 * answer through.
 */
#include "core/reply.h"

#include <atomic>
#include <nlohmann/json.hpp>
#include <utility>

namespace qor::shell {

struct Reply::Shared {
  std::string command;
  Sender sender;
  std::atomic<bool> answered{false};

  void send(bool ok, std::string text) {
    // exchange sets the flag and returns its old value, so of two threads answering together only
    // one sees false and goes on.
    if (answered.exchange(true)) return;
    if (sender) sender(ok, std::move(text));
  }

  ~Shared() {
    if (!answered.load()) {
      send(false, nlohmann::json("The command `" + command + "` ended without an answer.").dump());
    }
  }
};

Reply::Reply(std::string command, Sender sender) : shared_(std::make_shared<Shared>()) {
  shared_->command = std::move(command);
  shared_->sender = std::move(sender);
}

void Reply::resolve(const nlohmann::json& value) const {
  // This check only spares the dump for a late answer; send settles any race.
  if (!shared_ || shared_->answered.load()) return;
  // Invalid UTF-8 in a value must not throw here: the answer would be lost.
  shared_->send(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Reply::resolve_json_text(std::string json_text) const {
  if (!shared_ || shared_->answered.load()) return;
  shared_->send(true, std::move(json_text));
}

void Reply::reject(std::string_view sentence) const {
  if (!shared_ || shared_->answered.load()) return;
  shared_->send(false, nlohmann::json(std::string(sentence))
                           .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool Reply::answered() const { return shared_ && shared_->answered.load(); }

}  // namespace qor::shell
