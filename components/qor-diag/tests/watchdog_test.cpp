/*
 * Drives the watchdog on simulated time, then checks the counter, state-text and restart-question
 * helpers directly. A harness joins shared counters, a fake clock and recording callbacks to one
 * watchdog. Each step sleeps on the fake clock, which moves time on, and then judges the silence
 * since the last recorded answer. Tests choose when answers are recorded, so thresholds can be
 * checked to the millisecond without real waiting.
 */
#include "qor/diag/watchdog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor/diag/stall.h"

namespace qor::diag {
namespace {

using namespace std::chrono_literals;

// Time moves only when the watchdog sleeps (plus any pause a test adds to the next sleep).
class FakeClock : public WatchdogClock {
 public:
  explicit FakeClock(std::uint64_t start) : ms(start) {}
  std::chrono::steady_clock::time_point now() override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms));
  }
  std::uint64_t clock_ms() override { return ms; }
  void sleep(std::chrono::milliseconds length) override {
    // The extra pause is used up by one sleep: with extra at 4001, a 2000 ms sleep moves the clock
    // 6001 ms and the next one 2000 again.
    ms += static_cast<std::uint64_t>(length.count()) + extra;
    extra = 0;
  }
  std::uint64_t ms = 0;
  std::uint64_t extra = 0;
};

struct Harness {
  explicit Harness(std::uint64_t start_ms = 0)
      : clock(start_ms), watchdog(counters, clock, actions()) {}
  // The callbacks capture this harness by address, so it must stay where it was built; a copy or
  // move would leave them writing to the old object.
  WatchdogActions actions() {
    return {[this] { ++pings; }, [this](std::string why) { captures.push_back(std::move(why)); },
            [this] { ++questions; }, [this](std::string_view line) { logs.emplace_back(line); }};
  }
  // Steps until the clock reaches `until_ms`, answering every ping when `answering`.
  void run_until(std::uint64_t until_ms, bool answering) {
    while (clock.ms < until_ms) {
      watchdog.step();
      // Answering after the step, at the same clock time, makes the next tick see a gap of one
      // full interval.
      if (answering) record_answer(counters, clock.ms);
    }
  }
  WatchdogCounters counters;
  FakeClock clock;
  int pings = 0;
  std::vector<std::string> captures;
  int questions = 0;
  std::vector<std::string> logs;
  // Declared last so that the counters, the clock and everything the callbacks write to are built
  // before it and destroyed after it.
  Watchdog watchdog;
};

TEST(Watchdog, AnsweredPingsNeverStall) {
  Harness h;
  record_answer(h.counters, 0);
  EXPECT_EQ(h.counters.last_pong_ms.load(), 1u) << "an answer at time 0 still counts";
  h.run_until(300'000, true);
  // One ping per 2 s tick: 300,000 / 2,000 = 150.
  EXPECT_EQ(h.pings, 150);
  EXPECT_EQ(h.counters.stall_count.load(), 0u);
  // The first gap is 1,999, because the answer at 0 was stored as 1; the later ones are 2,000.
  EXPECT_EQ(h.counters.max_gap_ms.load(), 2000u);
  EXPECT_TRUE(h.captures.empty());
}

TEST(Watchdog, StallBeginsAtEightSecondsOfSilence) {
  struct Case {
    std::uint64_t silence_ms;
    bool stalled;
  };
  for (Case c : {Case{7999, false}, Case{8000, true}}) {
    Harness h(100'000);
    // The next tick reads the clock at 102,000.
    record_answer(h.counters, 102'000 - c.silence_ms);
    h.watchdog.step();
    EXPECT_EQ(h.counters.stall_count.load(), c.stalled ? 1u : 0u) << c.silence_ms;
    EXPECT_EQ(h.counters.max_gap_ms.load(), c.silence_ms);
    if (c.stalled) {
      EXPECT_EQ(h.counters.stall_since_ms.load(), 102'000u);
      ASSERT_EQ(h.captures.size(), 1u);
      EXPECT_EQ(h.captures[0], "the window stopped answering (8 s without a reply)");
    } else {
      EXPECT_TRUE(h.captures.empty());
    }
  }
}

TEST(Watchdog, NoAnswerEverGetsTheFirstMinuteOfGrace) {
  Harness h;
  h.run_until(58'000, false);
  EXPECT_EQ(h.counters.stall_count.load(), 0u);
  h.watchdog.step();  // 60,000
  EXPECT_EQ(h.counters.stall_count.load(), 1u);
  // The silence is reported as 8,000 ms, not 60,000, so the grace does not inflate the largest
  // gap.
  EXPECT_EQ(h.counters.max_gap_ms.load(), 8000u);
  ASSERT_EQ(h.captures.size(), 1u);
  EXPECT_EQ(h.captures[0], "the window stopped answering (8 s without a reply)");
  // The question 30 s after the stall was detected, once.
  h.run_until(88'000, false);
  EXPECT_EQ(h.questions, 0);
  h.watchdog.step();  // 90,000
  EXPECT_EQ(h.questions, 1);
  h.run_until(200'000, false);
  EXPECT_EQ(h.questions, 1);
  EXPECT_EQ(h.captures.size(), 1u);
  EXPECT_EQ(h.counters.stall_count.load(), 1u);
}

TEST(Watchdog, ALongTickCountsAsAnAnswerAndEndsTheStall) {
  Harness h;
  record_answer(h.counters, 1);
  // With the answer at 1, the tick at 8,000 sees 7,999 ms and passes; the one at 10,000 sees 9,999
  // and starts the stall.
  h.run_until(20'000, false);
  ASSERT_EQ(h.counters.stall_count.load(), 1u);
  ASSERT_TRUE(h.watchdog.captured());
  // The machine slept: this sleep took 6,001 ms.
  h.clock.extra = 4001;
  h.watchdog.step();
  EXPECT_EQ(h.counters.stall_since_ms.load(), 0u);
  EXPECT_EQ(h.logs, std::vector<std::string>{"the window is answering again"});
  EXPECT_FALSE(h.watchdog.captured());
  EXPECT_FALSE(h.watchdog.asked());
  // Exactly 6 s is no pause of the watchdog's own.
  Harness exact(100'000);
  record_answer(exact.counters, 90'000);
  exact.clock.extra = 4000;
  // The clock reaches 106,000, so the silence is 16,000 ms and the stall is declared; the limit
  // for a long tick is exclusive.
  exact.watchdog.step();
  EXPECT_EQ(exact.counters.stall_count.load(), 1u);
}

TEST(Watchdog, EachEpisodeHasItsOwnReportAndQuestion) {
  Harness h;
  record_answer(h.counters, 1);
  // The stall is detected at 10,000, so its question falls due at 40,000.
  h.run_until(60'000, false);
  EXPECT_EQ(h.captures.size(), 1u);
  EXPECT_EQ(h.questions, 1);
  // The first answer is recorded after the tick at 62,000, so recovery is seen at 64,000.
  h.run_until(70'000, true);
  EXPECT_EQ(h.logs.size(), 1u) << "one recovery line";
  // Silence now counts from the answer at 70,000: stalled at 78,000, question at 108,000.
  h.run_until(120'000, false);
  EXPECT_EQ(h.counters.stall_count.load(), 2u);
  EXPECT_EQ(h.captures.size(), 2u);
  EXPECT_EQ(h.questions, 2);
  EXPECT_EQ(h.logs.size(), 1u);
  // Detection comes at gaps below 10,000 ms, so this bound holds only if the gap is still tracked
  // during a stall.
  EXPECT_GE(h.counters.max_gap_ms.load(), 48'000u);
}

TEST(Counters, SnapshotAndStateText) {
  WatchdogCounters counters;
  DiagSnapshot before = read_counters(counters, 500);
  EXPECT_FALSE(before.has_answer);
  before.mode = "normal";
  EXPECT_EQ(diag_state_json(before),
            R"({"mode":"normal","uptimeMs":500,"lastPongAgeMs":null,"maxGapMs":0,"stalls":0,)"
            R"("marks":[]})");
  record_answer(counters, 400);
  raise_max_gap(counters, 7);
  // A smaller gap must not lower the maximum, so 7 stays.
  raise_max_gap(counters, 3);
  DiagSnapshot after = read_counters(counters, 450);
  after.mode = "safe";
  after.marks = {{"process start", 2}, {"first paint", 9}};
  EXPECT_EQ(diag_state_json(after),
            R"({"mode":"safe","uptimeMs":450,"lastPongAgeMs":50,"maxGapMs":7,"stalls":0,)"
            R"("marks":[{"name":"process start","ms":2},{"name":"first paint","ms":9}]})");
}

TEST(StallQuestion, RepeatOnlyForAnEarlierRecentStall) {
  std::uint64_t detected = 1'000'000'000;
  std::uint64_t now = detected + 30'000;
  auto record = [](std::uint64_t when) {
    return std::optional<StallRecord>(StallRecord{when, "d", "r", "why", false});
  };
  struct Case {
    std::optional<StallRecord> last;
    bool repeat;
  };
  // The window is open at both ends: a record 599,999 ms old counts and one 600,000 ms old does
  // not, nor does one made at or after the detection, which belongs to the present stall.
  for (const Case& c : {Case{std::nullopt, false}, Case{record(now - 599'999), true},
                        Case{record(now - 600'000), false}, Case{record(detected + 2000), false},
                        Case{record(detected), false}}) {
    EXPECT_EQ(stall_is_repeat(c.last, detected, now), c.repeat)
        << (c.last ? std::to_string(c.last->when_ms) : "none");
  }
  EXPECT_EQ(stall_question_text(false),
            "Scrivlet has not answered for 30 seconds. A report was saved.\n\nRestart this "
            "window? Your tabs and conversations are saved as you work.");
  EXPECT_EQ(stall_question_text(true),
            "Scrivlet has stopped answering again. A report was saved.\n\nRestart this window in "
            "safe mode (no Copilot pane, no phone companion, no extra windows)? Your tabs and "
            "conversations are saved as you work.");
}

}  // namespace
}  // namespace qor::diag
