/*
 * Checks the Content-Length framing in both directions. The decode helper cuts a byte stream into
 * pieces, collects each finished body through the callback and takes the final error from
 * finish(). The table runs every stream with pieces of 1, 3 and 4096 bytes, so a result may not
 * depend on where the reads split. Even a stream of whole frames ends with "missing
 * Content-Length", because it stops where another header would begin.
 */
#include "qor/dap/framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor::dap {
namespace {

// Bodies finished before an error are kept beside it.
struct Decoded {
  std::vector<std::string> bodies;
  std::string error;
};

// Feeds `output` in pieces of `piece` bytes, then ends it.
Decoded decode(std::string_view output, std::size_t piece = 3) {
  DapFrameDecoder decoder;
  Decoded decoded;
  for (std::size_t at = 0; at < output.size(); at += piece) {
    decoder.feed(output.substr(at, piece),
                 [&](std::string&& body) { decoded.bodies.push_back(std::move(body)); });
  }
  decoded.error = decoder.finish();
  return decoded;
}

TEST(DapFraming, WritesTheOneHeader) { EXPECT_EQ(dap_frame("{}"), "Content-Length: 2\r\n\r\n{}"); }

TEST(DapFraming, HeaderTable) {
  struct Case {
    const char* output;
    std::vector<std::string> bodies;
    const char* error;
  };
  // The last Content-Length wins: 9 then 2 reads two bytes, while 2 then x leaves no length at
  // all. The name is case-sensitive, the space after the colon is required, and a bare line feed
  // ends a line. An end inside a started header or body is "early eof".
  const Case cases[] = {
      {"Content-Length: 2\r\nContent-Type: x\r\n\r\n{}", {"{}"}, "missing Content-Length"},
      {"content-length: 2\r\n\r\n{}", {}, "missing Content-Length"},
      {"Content-Length:2\r\n\r\n{}", {}, "missing Content-Length"},
      {"Content-Length:    2   \r\n\r\n{}", {"{}"}, "missing Content-Length"},
      {"Content-Length: +2\r\n\r\n{}", {"{}"}, "missing Content-Length"},
      {"Content-Length: 2\n\n{}Content-Length: 1\n\n1", {"{}", "1"}, "missing Content-Length"},
      {"Content-Length: 9\r\nContent-Length: 2\r\n\r\n{}", {"{}"}, "missing Content-Length"},
      {"Content-Length: 2\r\nContent-Length: x\r\n\r\n{}", {}, "missing Content-Length"},
      {"Content-Length: -2\r\n\r\n{}", {}, "missing Content-Length"},
      {"Content-Length: 99999999999999999999\r\n\r\n", {}, "missing Content-Length"},
      {"Content-Length: 5\r\n\r\n{}", {}, "early eof"},
      {"Content-Length: 5\r\n", {}, "early eof"},
      {"", {}, "missing Content-Length"},
      {"Content-Length: 2\r\n\xff\r\n\r\n{}", {}, "invalid header line"},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {1, 3, 4096}) {
      Decoded decoded = decode(c.output, piece);
      EXPECT_EQ(decoded.bodies, c.bodies) << c.output;
      EXPECT_EQ(decoded.error, c.error) << c.output;
    }
  }
}

TEST(DapFraming, CapsTheHeaderLineAndTheBody) {
  std::string long_line = "X-Long: " + std::string(kDapMaxHeaderLine, 'a') + "\r\n";
  EXPECT_EQ(decode(long_line + "Content-Length: 2\r\n\r\n{}", 4096).error, "header line too long");
  // The three characters of "X: " plus the rest make exactly kDapMaxHeaderLine before the line
  // end, which is still accepted.
  std::string just_fits = "X: " + std::string(kDapMaxHeaderLine - 3, 'a') + "\r\n";
  EXPECT_EQ(decode(just_fits + "Content-Length: 2\r\n\r\n{}", 4096).bodies,
            std::vector<std::string>{"{}"});

  // Only two body bytes follow, yet the error is not "early eof": the declared size alone is
  // enough to refuse the message.
  std::string huge = "Content-Length: " + std::to_string(kDapMaxBody + 1) + "\r\n\r\n{}";
  Decoded decoded = decode(huge, 4096);
  EXPECT_TRUE(decoded.bodies.empty());
  EXPECT_EQ(decoded.error, "message too large");
}

}  // namespace
}  // namespace qor::dap
