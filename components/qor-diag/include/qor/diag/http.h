#pragma once

// The updater's and the release notes' HTTP GET through libcurl: https checked against the
// system's roots, plain http only to this machine's loopback (the test stand-ins), redirects only
// to https, proxies from the environment but never for loopback.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qor/base/outcome.h"

namespace qor::diag {

struct HttpGet {
  std::string url;
  std::string user_agent = "Quorvane/0.1.0";
  std::string accept;                // none when empty
  std::chrono::seconds timeout{30};  // over the whole exchange; 0 for none
  // The body goes to this descriptor instead of memory when it is not -1.
  int body_fd = -1;
  // A longer body ends the exchange with `too_large` as its failure.
  std::uint64_t max_body = 16u << 20;
  std::string too_large = "the answer is too large";
};

struct HttpAnswer {
  long status = 0;
  std::string body;  // empty when it went to body_fd
};

// Nothing for an address the transport rule admits, else the sentence that refuses it.
std::optional<std::string> transport_refusal(std::string_view url);

// The answer, whatever its status; a failure is "network error: " + the client's own text, the
// refusal of the transport rule, or `too_large`.
base::Outcome<HttpAnswer> http_get(const HttpGet& request);

// The status's reason phrase ("Not Found"), or "<unknown status code>".
std::string_view reason_phrase(long status);
// status + " " + reason phrase, as error texts show it: "404 Not Found".
std::string status_text(long status);

}  // namespace qor::diag
