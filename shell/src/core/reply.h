#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace qor::shell {

// The one-shot answer of one page call. Copies share one answer: the first resolve or reject is
// sent, later ones are ignored. When the last copy goes away unanswered (a body that forgot, or a
// task that ended on a fault), the call is rejected with "The command `NAME` ended without an
// answer." so the page never waits for ever. Safe to use from any thread.
class Reply {
 public:
  // Receives the answer once: ok with the JSON text of the value, or not ok with the JSON text of
  // the error sentence. The window layer's sender posts it to the main thread.
  using Sender = std::function<void(bool ok, std::string json_text)>;

  Reply() = default;  // answers nowhere; for calls nobody waits on
  Reply(std::string command, Sender sender);

  void resolve(const nlohmann::json& value) const;
  // Resolves with a value already written as JSON text (fixed records keep their field order).
  void resolve_json_text(std::string json_text) const;
  void reject(std::string_view sentence) const;
  // True once an answer has been sent through any copy.
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace qor::shell
