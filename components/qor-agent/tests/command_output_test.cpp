#include "command_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor/base/utf8.h"

namespace qor::agent {
namespace {

using namespace std::chrono_literals;
using Clock = CommandOutputRelay::Clock;
constexpr std::size_t kMax = CommandOutputRelay::kMaxEventBytes;

// A relay whose events are kept, driven by a clock of the test's own.
struct Relayed {
  std::vector<std::string> events;
  CommandOutputRelay relay{[this](std::string_view text) { events.emplace_back(text); }};
  Clock::time_point now = Clock::time_point() + 1h;

  // `bytes` in reads of at most `chunk`, all at the current time.
  void feed(std::string_view bytes, std::size_t chunk = 8192) {
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      relay.feed(bytes.substr(at, chunk), now);
    }
  }
  void wait(Clock::duration d) {
    now += d;
    relay.tick(now);
  }
  std::string joined() const {
    std::string all;
    for (const std::string& e : events) all += e;
    return all;
  }
};

TEST(CommandOutputRelay, LinesWaitForMoreUntilTheBatchIsDue) {
  Relayed r;
  r.feed("1\n2\n");
  r.wait(10ms);
  r.feed("3\r\n");
  EXPECT_TRUE(r.events.empty());
  ASSERT_TRUE(r.relay.due());
  r.wait(CommandOutputRelay::kMaxDelay);
  EXPECT_EQ(r.events, (std::vector<std::string>{"1\n2\n3\n"}));
  EXPECT_FALSE(r.relay.due());  // nothing waits
  r.relay.finish();
  EXPECT_EQ(r.events.size(), 1u);
}

TEST(CommandOutputRelay, ManyLinesGoInFewFullEventsInOrder) {
  std::string lines;
  for (int i = 1; i <= 100000; ++i) lines += std::to_string(i) + "\n";
  Relayed r;
  r.feed(lines);
  r.relay.finish();
  EXPECT_EQ(r.joined(), lines);
  EXPECT_EQ(r.events.size(), (lines.size() + kMax - 1) / kMax);
  for (std::size_t i = 0; i + 1 < r.events.size(); ++i) EXPECT_EQ(r.events[i].size(), kMax);
  EXPECT_EQ(r.relay.capture().dropped + r.relay.capture().tail.size(), lines.size());
}

TEST(CommandOutputRelay, ALineWithoutAnEndGoesInPiecesCutBetweenCharacters) {
  // Two-, three- and four-byte characters, so that cuts fall inside them unless avoided.
  std::string line;
  while (line.size() < 5 * kMax) line += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  Relayed r;
  r.feed(line, 8191);
  ASSERT_FALSE(r.events.empty());  // sent while the line still grows
  r.relay.finish();
  EXPECT_EQ(r.joined(), line + "\n");
  for (const std::string& e : r.events) {
    EXPECT_LE(e.size(), kMax);
    EXPECT_TRUE(base::utf8_valid(e));
  }
}

TEST(CommandOutputRelay, AnUnfinishedLineIsShownOnceDueAndGoesOnLater) {
  Relayed r;
  r.feed("Continue? [y/N] \xE2\x82");  // the rest of the character has not come yet
  r.wait(CommandOutputRelay::kMaxDelay);
  EXPECT_EQ(r.events, (std::vector<std::string>{"Continue? [y/N] "}));
  r.feed("\xAC yes\r");  // a "\r" may be the start of a line end: it waits
  r.wait(CommandOutputRelay::kMaxDelay);
  r.feed("\nlast");
  r.relay.finish();
  EXPECT_EQ(r.joined(), "Continue? [y/N] \xE2\x82\xAC yes\nlast\n");
  EXPECT_EQ(r.relay.capture().tail, r.joined());
}

TEST(CommandOutputRelay, ALineThatIsNotUtf8EndsTheRelay) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string relayed;
  };
  const Case cases[] = {
      {"a bad line", "ok\nbad \xFF line\nlater\n", "ok\n"},
      {"a bad last line", "ok\n\xC3", "ok\n"},
      {"bad bytes in a line that does not end",
       "ok\n" + std::string(kMax, 'a') + "\xFF\xFF\xFF\xFF", "ok\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Relayed r;
    r.feed(c.bytes, c.bytes.size());
    r.feed("more\n");
    r.relay.finish();
    EXPECT_EQ(r.joined(), c.relayed);
    EXPECT_EQ(r.relay.capture().tail, c.relayed);
    EXPECT_FALSE(r.relay.relaying());
  }
}

}  // namespace
}  // namespace qor::agent
