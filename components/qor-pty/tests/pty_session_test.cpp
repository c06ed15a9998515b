// The session logic over scripted consoles: ids, the block-by-block stream with its offsets, the
// scrollback window, the end of a session, start-up failures and kills.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "event_recorder.h"
#include "eventually.h"
#include "fake_console.h"
#include "qor/pty/pty_state.h"

namespace qor::pty {
namespace {

using testing::EventRecorder;
using testing::FailAt;
using testing::FakeConsoleLog;
using testing::FakeConsoles;
using ::testing::HasSubstr;

// U+FFFD in UTF-8, three bytes long. The length matters where sent text is compared with stream
// offsets.
const std::string kReplacement = "\xEF\xBF\xBD";

using testing::eventually;

// A PtyState over scripted consoles. The test keeps its own pointer to the same FakeConsoles, so
// it can feed output and inspect what the session did. The consoles member comes before state
// because the state is constructed from it.
struct Fixture {
  explicit Fixture(FailAt fail = FailAt::nothing)
      : consoles(std::make_shared<FakeConsoles>(fail)), state(consoles) {
    std::tie(recorder, sink) = EventRecorder::make();
  }
  std::string spawn(PtySpawnOptions options = {}) {
    if (!options.shell) options.shell = "/bin/sh";
    return pty_session_spawn(state, std::move(options), sink);
  }
  // The session thread changes this log too, so fields read or set outside wait() need its mutex
  // held.
  FakeConsoleLog& console() { return *consoles->log; }
  // Waits until the session thread has started the shell in the fake console.
  bool running() {
    return console().wait([](FakeConsoleLog& log) { return !log.command.program.empty(); });
  }

  std::shared_ptr<FakeConsoles> consoles;
  PtyState state;
  std::shared_ptr<EventRecorder> recorder;
  base::EventSink sink;
};

TEST(PtySession, IdsAreDistinctVersion4Uuids) {
  Fixture fixture;
  // The fixed "4" is the version digit of a random UUID, and [89ab] covers the four values its
  // variant bits allow.
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    std::string id = fixture.spawn();
    EXPECT_TRUE(std::regex_match(id, uuid)) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 3u);
}

TEST(PtySession, InitialInputIsWrittenFirstAndControlsFollowInOrder) {
  Fixture fixture;
  PtySpawnOptions options;
  options.initial_input = "make test\r";
  options.cols = 120;
  options.rows = 30;
  std::string id = fixture.spawn(options);
  EXPECT_EQ(pty_session_write(fixture.state, id, "ls\r"), std::nullopt);
  EXPECT_EQ(pty_session_resize(fixture.state, id, 100, 40), std::nullopt);
  // The starting size counts as the first resize and the call above as the second. Since requests
  // are carried out in order, seeing the second one means "ls\r" has been written already, and no
  // further wait is needed.
  ASSERT_TRUE(fixture.console().wait([](FakeConsoleLog& log) { return log.resizes.size() == 2; }));
  std::lock_guard lock(fixture.console().mutex);
  EXPECT_EQ(fixture.console().written, "make test\rls\r");
  EXPECT_EQ(fixture.console().resizes, (std::vector<std::pair<int, int>>{{120, 30}, {100, 40}}));
}

TEST(PtySession, CharacterSplitAcrossBlocksArrivesWholeWithConsistentOffsets) {
  Fixture fixture;
  std::string id = fixture.spawn();
  ASSERT_TRUE(fixture.running());
  // "€" is E2 82 AC: the first block ends after its first byte, a full 8 KiB block.
  std::string first = std::string(8191, 'a') + "\xE2";
  // The literal is split because a hex escape takes in every hex digit that follows: "\xACb" would
  // be read as one escape.
  std::string second =
      "\x82\xAC"
      "b";
  fixture.console().push(first);
  fixture.console().push(second);
  // The first block holds no "b", so this wait ends only once the second block has been delivered.
  ASSERT_TRUE(fixture.recorder->wait_for_text("b"));

  auto events = fixture.recorder->copy();
  ASSERT_EQ(events.size(), 2u);
  // The lone E2 is held back rather than sent, so the first event carries 8191 bytes although the
  // block had 8192.
  EXPECT_EQ(events[0].payload["data"], std::string(8191, 'a'));
  EXPECT_EQ(events[0].payload["offset"], 0);
  EXPECT_EQ(events[1].payload["data"],
            "\xE2\x82\xAC"
            "b");
  // The offset is that of the held-back E2, not of the second block, which starts at 8192. This
  // keeps the events free of gaps.
  EXPECT_EQ(events[1].payload["offset"], 8191);
  EXPECT_EQ(events[1].payload["id"], id);

  auto snapshot = pty_session_snapshot(fixture.state, id);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->data, std::string(8191, 'a') +
                                "\xE2\x82\xAC"
                                "b");
  // 8191 letters, three bytes of "€" and one "b" make 8195.
  EXPECT_EQ(snapshot->end, 8195u);
  EXPECT_TRUE(snapshot->alive);
}

TEST(PtySession, IllFormedBytesBecomeReplacementCharactersAndAnUnfinishedEndIsFlushed) {
  Fixture fixture;
  std::string id = fixture.spawn();
  ASSERT_TRUE(fixture.running());
  // FF can't occur in UTF-8, so it becomes one replacement character while its neighbours pass
  // unchanged.
  fixture.console().push(std::string("x\xFFy"));
  fixture.console().push(std::string("z\xF0\x9F"));  // cut off, and then the stream ends
  // An empty optional ends the scripted stream. Only now is it certain that the character begun
  // with F0 9F won't be completed, and its two bytes give a single replacement character.
  fixture.console().push(std::nullopt);
  ASSERT_TRUE(fixture.recorder->wait_for_exit());
  EXPECT_EQ(fixture.recorder->text(), "x" + kReplacement + "yz" + kReplacement);
  // The end counts bytes read from the console, three in each block, and not the nine bytes of the
  // text sent.
  EXPECT_EQ(pty_session_snapshot(fixture.state, id)->end, 6u);
}

TEST(PtySession, ScrollbackKeepsTheLast64KiBAndEventsPastASnapshotAreNew) {
  Fixture fixture;
  std::string id = fixture.spawn();
  ASSERT_TRUE(fixture.running());
  std::string all;
  // Ten blocks of 8192 bytes make 81,920, so with a window of 65,536 the first 16,384 bytes, the
  // "a" and "b" blocks, drop out. A letter for each block makes a wrong cut visible.
  for (int i = 0; i < 10; ++i) {
    std::string block(8192, static_cast<char>('a' + i));
    all += block;
    fixture.console().push(block);
  }
  ASSERT_TRUE(fixture.recorder->wait_for_text(std::string(8192, 'j')));
  auto snapshot = pty_session_snapshot(fixture.state, id);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->end, all.size());
  EXPECT_EQ(snapshot->data, all.substr(all.size() - kScrollbackBytes));

  fixture.console().push(std::string("tail"));
  ASSERT_TRUE(fixture.recorder->wait_for_text("tail"));
  auto events = fixture.recorder->copy();
  // The page keeps only events at or past the snapshot's end: exactly the bytes it lacked.
  std::string after;
  for (const auto& event : events) {
    // An event that starts exactly at the end is new, hence ">=": "tail" has offset 81,920, which
    // equals snapshot->end.
    if (event.payload["offset"].get<std::uint64_t>() >= snapshot->end) {
      after += event.payload["data"].get<std::string>();
    }
  }
  EXPECT_EQ(after, "tail");
}

TEST(PtySession, EndOfStreamSendsOneExitAndKeepsTheSessionListedUntilKilled) {
  Fixture fixture;
  std::string id = fixture.spawn();
  ASSERT_TRUE(fixture.running());
  fixture.console().push(std::string("bye"));
  fixture.console().push(std::nullopt);
  ASSERT_TRUE(fixture.recorder->wait_for_exit());
  auto events = fixture.recorder->copy();
  ASSERT_EQ(events.back().name, "pty:exit");
  // Comparing the whole object also rules out additional fields; the code is present but null.
  EXPECT_EQ(events.back().payload, (nlohmann::json{{"code", nullptr}, {"id", id}}));

  auto snapshot = pty_session_snapshot(fixture.state, id);
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(snapshot->alive);
  EXPECT_EQ(snapshot->data, "bye");

  pty_session_kill(fixture.state, id);
  // No wait is needed, because the id is forgotten by the time the kill returns.
  EXPECT_EQ(pty_session_snapshot(fixture.state, id), std::nullopt);
  ASSERT_TRUE(fixture.console().wait([](FakeConsoleLog& log) { return log.closed; }));
  // Killing a session that has already ended must not send a second exit event.
  EXPECT_EQ(fixture.recorder->exits(), 1);
}

TEST(PtySession, KillEndsTheShellClosesTheConsoleAndForgetsTheId) {
  Fixture fixture;
  std::string id = fixture.spawn();
  ASSERT_TRUE(fixture.running());
  pty_session_kill(fixture.state, id);
  // These three checks run before the wait for the exit event: the id is refused at once, even if
  // the session thread is still shutting down.
  EXPECT_EQ(pty_session_snapshot(fixture.state, id), std::nullopt);
  EXPECT_EQ(pty_session_write(fixture.state, id, "x"), std::string(kSessionNotFound));
  EXPECT_EQ(pty_session_resize(fixture.state, id, 1, 1), std::string(kSessionNotFound));
  ASSERT_TRUE(fixture.recorder->wait_for_exit());
  // By the time the exit event arrives, the shell has been killed and the console closed, so both
  // are checked without another wait.
  std::lock_guard lock(fixture.console().mutex);
  EXPECT_EQ(fixture.console().kills, 1);
  EXPECT_TRUE(fixture.console().closed);
}

TEST(PtySession, KillIsCarriedOutWhileAWriteBlocksAndTheQueueIsFull) {
  Fixture fixture;
  {
    std::lock_guard lock(fixture.console().mutex);
    // Set before the spawn, so that the very first write already blocks.
    fixture.console().hold_writes = true;
  }
  std::string id = fixture.spawn();
  ASSERT_TRUE(fixture.running());
  ASSERT_EQ(pty_session_write(fixture.state, id, "stuck"), std::nullopt);
  // The session thread takes "stuck" and blocks in the write; then 256 more fill the queue.
  ASSERT_TRUE(fixture.console().wait([](FakeConsoleLog& log) { return log.write_waiting; }));
  std::optional<std::string> refusal;
  // The loop stops at the first refusal. The limit of 1000 is well above the queue's 256 places
  // and keeps the test finite if no refusal ever comes.
  for (int i = 0; i < 1000 && !refusal; ++i) refusal = pty_session_write(fixture.state, id, "x");
  ASSERT_EQ(refusal, "sending on a full channel");
  // The queue has no room left and its reader is stuck in a write, so the kill has to reach the
  // session by another way than the queue.
  pty_session_kill(fixture.state, id);
  ASSERT_TRUE(fixture.recorder->wait_for_exit());
  std::lock_guard lock(fixture.console().mutex);
  EXPECT_TRUE(fixture.console().write_cancelled);
  EXPECT_EQ(fixture.console().kills, 1);
  EXPECT_TRUE(fixture.console().closed);
  EXPECT_EQ(fixture.console().written, "");  // the waiting typing went with the session
}

TEST(PtySession, UnknownIdsAreRefusedAndKillIgnoresThem) {
  Fixture fixture;
  // This refusal means the id is not listed. A session that has ended but is still listed answers
  // "sending on a closed channel" instead.
  EXPECT_EQ(pty_session_write(fixture.state, "nope", "x"), std::string(kSessionNotFound));
  EXPECT_EQ(pty_session_resize(fixture.state, "nope", 80, 24), std::string(kSessionNotFound));
  EXPECT_EQ(pty_session_snapshot(fixture.state, "nope"), std::nullopt);
  // Kill has no result to compare; the test only requires that it returns normally.
  pty_session_kill(fixture.state, "nope");
}

TEST(PtySession, StartFailuresReportTheirStepAndLeaveAClosedSessionListed) {
  struct Case {
    FailAt fail;
    const char* line;
    bool exit_sent;
  };
  // Failures to open the console or start the shell send an exit event, while failures to get the
  // writer or reader only write their line. Each row pairs the failing step with its exact
  // message, line end included.
  for (const Case& c :
       {Case{FailAt::open, "[qor-pty] openpty error: no consoles left\n", true},
        Case{FailAt::spawn, "[qor-pty] spawn_command error: no such program\n", true},
        Case{FailAt::take_writer, "[qor-pty] take_writer error: no writer\n", false},
        Case{FailAt::clone_reader, "[qor-pty] try_clone_reader error: no reader\n", false}}) {
    SCOPED_TRACE(c.line);
    Fixture fixture(c.fail);
    ::testing::internal::CaptureStderr();
    std::string id = fixture.spawn();
    // The session thread has ended once its queue refuses as closed.
    std::optional<std::string> refusal;
    // Two of the four cases send no exit event, so there is none to wait for; the closed queue is
    // a sign of the end that they all share. Any other answer is simply tried again.
    EXPECT_TRUE(eventually([&] {
      refusal = pty_session_write(fixture.state, id, "");
      return refusal == "sending on a closed channel";
    }));
    // Taken only after the session thread has closed its queue, so that the failure line is
    // already in the captured text.
    std::string stderr_text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(refusal, "sending on a closed channel");
    EXPECT_THAT(stderr_text, HasSubstr(c.line));
    EXPECT_EQ(fixture.recorder->exits(), c.exit_sent ? 1 : 0);
    auto snapshot = pty_session_snapshot(fixture.state, id);
    // A failed start still leaves the id listed, so a caller can look it up and find it not alive.
    ASSERT_TRUE(snapshot);
    EXPECT_FALSE(snapshot->alive);
  }
}

}  // namespace
}  // namespace qor::pty
