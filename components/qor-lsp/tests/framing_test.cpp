#include "qor/lsp/framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor::lsp {
namespace {

// Every message the reader gives for `bytes` fed in one piece, and whether it stopped.
struct Read {
  std::vector<nlohmann::json> messages;
  bool stopped = false;
};

Read read_all(const std::string& bytes, std::size_t chunk = 0) {
  FrameReader reader;
  Read out;
  std::size_t step = chunk == 0 ? bytes.size() : chunk;
  for (std::size_t i = 0; i < bytes.size() || i == 0; i += step) {
    reader.feed(std::string_view(bytes).substr(i, step));
    nlohmann::json message;
    FrameReader::Step s;
    while ((s = reader.next(&message)) == FrameReader::Step::message)
      out.messages.push_back(message);
    if (s == FrameReader::Step::stopped) {
      out.stopped = true;
      break;
    }
    if (bytes.empty()) break;
  }
  return out;
}

TEST(LspFrame, WritesLengthHeaderAndCompactBodyInKeyOrder) {
  nlohmann::json request = {
      {"jsonrpc", "2.0"}, {"id", 1}, {"method", "m"}, {"params", {{"b", 1}, {"a", 2}}}};
  EXPECT_EQ(
      lsp_frame(request),
      "Content-Length: "
      "60\r\n\r\n{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"a\":2,\"b\":1}}");
}

TEST(FrameReader, ReadsTheHeaderFormsItAccepts) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t messages;
    bool stopped;
  };
  const std::string body = "{\"a\":1}";
  const Case cases[] = {
      {"plain", "Content-Length: 7\r\n\r\n" + body, 1, false},
      {"bare line feeds", "Content-Length: 7\n\n" + body, 1, false},
      {"plus sign and spaces", "Content-Length:  +7  \r\n\r\n" + body, 1, false},
      {"content type too",
       "Content-Length: 7\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n" +
           body,
       1, false},
      {"other case is no length", "content-length: 7\r\n\r\n" + body, 0, true},
      {"no space is no length", "Content-Length:7\r\n\r\n" + body, 0, true},
      {"last length wins", "Content-Length: 99\r\nContent-Length: 7\r\n\r\n" + body, 1, false},
      {"last length unreadable", "Content-Length: 7\r\nContent-Length: x\r\n\r\n" + body, 0, true},
      {"zero length", "Content-Length: 0\r\n\r\n", 0, true},
      {"trailing line feed", "Content-Length: 8\r\n\r\n" + body + "\n", 1, false},
      {"two values", "Content-Length: 14\r\n\r\n" + body + body, 0, true},
      {"not json", "Content-Length: 3\r\n\r\n{{{", 0, true},
      {"header not utf-8", "Content-Length: 7\xFF\r\n\r\n" + body, 0, true},
      {"array body is a message too",
       "Content-Length: 3\r\n\r\n[1]" + std::string("Content-Length: 7\r\n\r\n") + body, 2, false},
      {"short body waits", "Content-Length: 9\r\n\r\n" + body, 0, false},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{0}, std::size_t{1}}) {
      Read got = read_all(c.bytes, chunk);
      EXPECT_EQ(got.messages.size(), c.messages) << c.name << " chunk " << chunk;
      EXPECT_EQ(got.stopped, c.stopped) << c.name << " chunk " << chunk;
    }
  }
}

TEST(FrameReader, StopsAtTheCapsInsteadOfWaitingOrAllocating) {
  // A header line over 8 KiB, whether or not its end has come yet.
  EXPECT_TRUE(read_all("X-Pad: " + std::string(kMaxHeaderLine, 'a') + "\r\n\r\n").stopped);
  EXPECT_TRUE(read_all("X-Pad: " + std::string(kMaxHeaderLine, 'a')).stopped);
  // A line of exactly the cap is still read.
  std::string fits = "X-Pad: " + std::string(kMaxHeaderLine - 9, 'a') + "\r\n";
  ASSERT_EQ(fits.size(), kMaxHeaderLine);
  EXPECT_EQ(read_all(fits + "Content-Length: 2\r\n\r\n{}").messages.size(), 1u);
  // A length beyond 64 MiB, and one that asks for 93 GB.
  EXPECT_TRUE(
      read_all("Content-Length: " + std::to_string(kMaxFrameBody + 1) + "\r\n\r\n{").stopped);
  EXPECT_TRUE(read_all("Content-Length: 99999999999\r\n\r\n{").stopped);
}

// A server's frame nested deeper than the JSON reader reads stops the reader: copying such a
// value later (its params into a handler) would overflow the stack.
TEST(FrameReader, StopsAtAFrameNestedTooDeep) {
  auto frame = [](std::size_t depth) {
    std::string body = R"({"method":"textDocument/publishDiagnostics","params":)" +
                       std::string(depth, '[') + std::string(depth, ']') + "}";
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  EXPECT_TRUE(read_all(frame(100000)).stopped);
  // The params value is one level below the message: 127 arrays there are 128 levels in all.
  auto fits = read_all(frame(127));
  EXPECT_FALSE(fits.stopped);
  EXPECT_EQ(fits.messages.size(), 1u);
  EXPECT_TRUE(read_all(frame(128)).stopped);
}

}  // namespace
}  // namespace qor::lsp
