/*
 * Lets the two ends of a link show each other that they hold the same secret without sending it.
 * The joining window sends a hello with a fresh nonce and an HMAC over it; accept_hello checks
 * that and records the nonce, and the host answers with a welcome whose HMAC covers the same
 * nonce. The window then passes that line to check_welcome with the nonce it sent, so it must keep
 * the nonce until the answer arrives.
 */
#include "qor/desk/handshake.h"

#include <nlohmann/json.hpp>

#include "qor/base/hex.h"
#include "qor/base/hmac.h"
#include "qor/base/random.h"
#include "qor/desk/frames.h"
#include "qor/desk/texts.h"

namespace qor::desk {
namespace {

std::string proof(std::string_view secret, std::string_view label, std::string_view nonce) {
  // The key is the secret's bytes; a secret that is not hex (never one of ours) keys as text.
  std::string key = base::hex_decode(secret).value_or(std::string(secret));
  // The message is the prefix, the label and the nonce, joined by spaces, as in "qor-desk/1 hello
  // <nonce>". Both ends must build it byte for byte alike. The label makes the hello and welcome
  // proofs differ for one nonce, so a hello proof sent back does not pass as a welcome.
  std::string message = "qor-desk/1 ";
  message.append(label).append(" ").append(nonce);
  return base::hex_lower(base::hmac_sha256(key, message));
}

}  // namespace

// 32 random bytes become 64 hex digits, the length parse_host_file insists on; the nonce's 16
// bytes become the 32 digits accept_hello expects. Change a size on both sides together.
std::string make_link_secret() { return base::random_hex(32); }
std::string make_hello_nonce() { return base::random_hex(16); }

std::string hello_proof(std::string_view secret, std::string_view nonce) {
  return proof(secret, "hello", nonce);
}
std::string welcome_proof(std::string_view secret, std::string_view nonce) {
  return proof(secret, "welcome", nonce);
}

std::string hello_frame_text(std::string_view secret, std::string_view nonce,
                             const WindowInfo& info) {
  return compact_json({{"info", window_info_json(info)},
                       {"nonce", std::string(nonce)},
                       {"proof", hello_proof(secret, nonce)},
                       {"t", "hello"}});
}

std::string welcome_frame_text(std::string_view host_label, std::string_view secret,
                               std::string_view nonce) {
  return compact_json({{"host", std::string(host_label)},
                       {"proof", welcome_proof(secret, nonce)},
                       {"t", "welcome"}});
}

bool SeenNonces::insert(const std::string& nonce) {
  std::lock_guard lock(mutex_);
  // Test and record happen in one locked step, so of two threads presenting the same nonce exactly
  // one gets true.
  return seen_.insert(nonce).second;
}

std::optional<AcceptedHello> accept_hello(std::string_view line, std::string_view secret,
                                          SeenNonces& seen) {
  auto frame = parse_frame(line);
  if (!frame || (*frame)["t"] != "hello") return std::nullopt;
  auto nonce = json_string_field(*frame, "nonce");
  auto given = json_string_field(*frame, "proof");
  if (!nonce || !given || !base::is_lower_hex(*nonce, 32)) return std::nullopt;
  if (!base::constant_time_equal(*given, hello_proof(secret, *nonce))) return std::nullopt;
  // A hello without info passes null on, which fails the record read. That return comes before the
  // nonce is recorded, so a hello with bad info does not use its nonce up.
  auto info = read_window_info(frame->contains("info") ? (*frame)["info"] : nlohmann::json());
  if (!info) return std::nullopt;
  // Recorded only once the proof holds: a stranger cannot use up the nonces of real windows.
  if (!seen.insert(*nonce)) return std::nullopt;
  return AcceptedHello{std::move(*info), std::move(*nonce)};
}

// Returns nothing on success and the reason otherwise, so a filled result means failure. Text that
// is not JSON gives the parser's own message; a wrong type or proof gives kRefused.
std::optional<std::string> check_welcome(std::string_view line, std::string_view secret,
                                         std::string_view nonce) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(line);
  } catch (const nlohmann::json::exception& e) {
    return std::string(e.what());
  }
  if (!value.is_object() || value.value("t", nlohmann::json()) != "welcome") return text::kRefused;
  auto given = json_string_field(value, "proof");
  if (!given || !base::constant_time_equal(*given, welcome_proof(secret, nonce))) {
    return text::kRefused;
  }
  return std::nullopt;
}

}  // namespace qor::desk
