#pragma once

// The first two lines of a link. The joining window proves that it knows the host's secret
// without sending it (an HMAC over a fresh nonce), and the host proves the same back over that
// nonce, so neither end trusts a frame from a peer that merely holds the port.

#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "qor/desk/window_info.h"

namespace qor::desk {

// Before the hello is accepted a line may be at most this long: an unauthenticated peer must not
// grow the host's memory.
inline constexpr std::size_t kPreHelloLineCap = 64 * 1024;

// A fresh link secret (32 secure random bytes as 64 hex digits) and hello nonce (16 bytes, 32).
std::string make_link_secret();
std::string make_hello_nonce();

// hex HMAC-SHA256 under the secret's 32 bytes of "qor-desk/1 hello " / "qor-desk/1 welcome " and
// the nonce.
std::string hello_proof(std::string_view secret, std::string_view nonce);
std::string welcome_proof(std::string_view secret, std::string_view nonce);

std::string hello_frame_text(std::string_view secret, std::string_view nonce,
                             const WindowInfo& info);
std::string welcome_frame_text(std::string_view host_label, std::string_view secret,
                               std::string_view nonce);

// The nonces the host has accepted in this run; a hello that repeats one is a replay.
class SeenNonces {
 public:
  // False when `nonce` was seen before.
  bool insert(const std::string& nonce);

 private:
  std::mutex mutex_;
  std::set<std::string> seen_;
};

struct AcceptedHello {
  WindowInfo info;
  std::string nonce;
};

// The host's check of a first line: a "hello" with a well-formed nonce never seen before, a
// proof that matches (compared in constant time) and a readable record. Nothing otherwise: the
// caller then drops the connection without writing a byte.
std::optional<AcceptedHello> accept_hello(std::string_view line, std::string_view secret,
                                          SeenNonces& seen);

// The joining window's check of the host's first line: nothing when it is a welcome with the
// right proof for `nonce`, else the failure text (the parse error for a line that is no JSON,
// "the host refused this window" for anything else).
std::optional<std::string> check_welcome(std::string_view line, std::string_view secret,
                                         std::string_view nonce);

}  // namespace qor::desk
