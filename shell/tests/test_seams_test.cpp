/*
 * Runs a table of values through anthropic_test_url, which returns a plain http loopback address
 * with its port when automation is on, and an empty text otherwise.
 */
#include "core/test_seams.h"

#include <gtest/gtest.h>

namespace qor::shell {
namespace {

TEST(AnthropicTestUrl, TakesOnlyALoopbackAddressInAnAutomatedRun) {
  struct Case {
    bool automation;
    const char* value;
    const char* expected;
  };
  // A lone trailing slash is dropped, the host must match whole, and 99999 exceeds the highest
  // port, 65535.
  const Case cases[] = {
      {true, "http://127.0.0.1:8123", "http://127.0.0.1:8123"},
      {true, "http://localhost:80/", "http://localhost:80"},
      {false, "http://127.0.0.1:8123", ""},
      {true, nullptr, ""},
      {true, "https://127.0.0.1:8123", ""},
      {true, "http://127.0.0.1:8123/v1", ""},
      {true, "http://127.0.0.1.evil.test:80", ""},
      {true, "http://localhost:99999", ""},
      {true, "http://localhost:", ""},
      {true, "http://10.0.0.1:80", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(anthropic_test_url(c.automation, c.value), c.expected)
        << (c.value ? c.value : "null");
  }
}

}  // namespace
}  // namespace qor::shell
