#pragma once

#include <string>

namespace qor::shell {

// The Anthropic stand-in address an automated run may name in QOR_ANTHROPIC_URL. It is taken only
// with --automation and only as http://127.0.0.1:PORT or http://localhost:PORT (an optional
// trailing slash dropped), so no setting or stray variable can point a user's key elsewhere.
// Answers the empty text otherwise.
std::string anthropic_test_url(bool automation, const char* value);

}  // namespace qor::shell
