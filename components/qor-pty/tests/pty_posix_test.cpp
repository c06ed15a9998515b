// Real terminals: /bin/sh in a pseudo terminal of the operating system.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <regex>

#include "event_recorder.h"
#include "eventually.h"
#include "qor/pty/pty_state.h"
#include "qor/testing/temp_tree.h"

namespace qor::pty {
namespace {

using testing::EventRecorder;
using ::testing::HasSubstr;
using ::testing::Not;

using testing::eventually;

// Gone means reaped: a zombie still answers kill(pid, 0).
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Gone or at least dead (a zombie that some other parent has still to reap).
bool process_dead(pid_t pid) {
  // The stat line reads "pid (name) state ...", and the name may itself hold spaces or brackets,
  // so the state is found from the last ")". In "123 (sh) Z 1" that bracket is at index 7 and the
  // state letter at index 9.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // No readable stat line means the process entry no longer exists, which counts as dead.
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// One shell session with a PtyState of its own. The destructor body runs before the members are
// destroyed, so the kill still finds a live state, also when a failed ASSERT leaves the test
// early.
struct Terminal {
  explicit Terminal(std::string shell = "/bin/sh", std::optional<std::string> cwd = std::nullopt) {
    // The sink has to exist before the spawn below, because the session reports its output and its
    // end through it.
    std::tie(recorder, sink) = EventRecorder::make();
    PtySpawnOptions options;
    options.shell = std::move(shell);
    options.cwd = std::move(cwd);
    options.cols = 80;
    options.rows = 24;
    id = pty_session_spawn(state, options, sink);
  }
  // Tests that have already killed the session may still come through here: killing an id that is
  // no longer known does nothing.
  ~Terminal() { pty_session_kill(state, id); }
  void type(const std::string& text) {
    // An empty result means the text was accepted, not that the shell has read it. Tests therefore
    // wait for output after typing.
    EXPECT_EQ(pty_session_write(state, id, text), std::nullopt);
  }

  PtyState state;
  std::shared_ptr<EventRecorder> recorder;
  base::EventSink sink;
  std::string id;
};

// The commands print through printf with an argument, so the expected text never appears in the
// terminal's echo of the typed line.
TEST(PtyPosix, TypedCommandsRunAndTheirOutputComesBack) {
  Terminal terminal;
  // "\r" is what the Enter key sends; the terminal's default input settings turn it into the
  // newline that ends the shell's line.
  terminal.type("printf 'out<%s>\\n' hello\r");
  ASSERT_TRUE(terminal.recorder->wait_for_text("out<hello>"));
  // A controlling terminal: /dev/tty opens and stdin is a tty.
  terminal.type("test -t 0 && : </dev/tty && printf 'tty<%s>\\n' yes\r");
  EXPECT_TRUE(terminal.recorder->wait_for_text("tty<yes>"));
  terminal.type("printf 'term<%s>\\n' \"$TERM\"\r");
  EXPECT_TRUE(terminal.recorder->wait_for_text("term<"));
  EXPECT_THAT(terminal.recorder->text(), Not(HasSubstr("term<>")));
}

TEST(PtyPosix, ResizeIsSeenByTheShell) {
  Terminal terminal;
  // The echoed command contains "size</" but no digits after "size<", so the text waited for can
  // only come from the output of sed.
  terminal.type("stty size | sed 's/^/size</; s/$/>/'\r");
  ASSERT_TRUE(terminal.recorder->wait_for_text("size<24 80>"));
  // The call takes columns and then rows, while stty prints rows first: 132 and 43 come back as
  // "43 132".
  EXPECT_EQ(pty_session_resize(terminal.state, terminal.id, 132, 43), std::nullopt);
  terminal.type("stty size | sed 's/^/size</; s/$/>/'\r");
  EXPECT_TRUE(terminal.recorder->wait_for_text("size<43 132>"));
}

TEST(PtyPosix, StartsInTheGivenFolderOrElseHome) {
  qor::testing::TempTree tree;
  const std::string folder = tree.mkdir("project").string();
  // The first row names a folder that exists, the second one that does not, where the shell has to
  // start in HOME instead.
  for (const auto& [cwd, expected] : std::vector<std::pair<std::string, std::string>>{
           {folder, folder}, {folder + "/missing", std::getenv("HOME")}}) {
    Terminal terminal("/bin/sh", cwd);
    terminal.type("printf 'pwd<%s>\\n' \"$(pwd -P)\"\r");
    // Both sides are free of symbolic links, through "pwd -P" in the shell and canonical() here;
    // otherwise a linked temporary or home folder would fail the comparison.
    EXPECT_TRUE(terminal.recorder->wait_for_text(
        "pwd<" + std::filesystem::canonical(expected).string() + ">"))
        << terminal.recorder->text();
  }
}

TEST(PtyPosix, ShellExitEndsTheSessionOnceAndCollectsTheShell) {
  Terminal terminal;
  // The word "pid" is passed as an argument so that the echo never shows "pid<".
  terminal.type("printf '%s<%s>\\n' pid $$\r");
  std::smatch match;
  // The match holds iterators into this string, so it lives outside the lambda and must stay
  // unchanged until match[1] has been read.
  std::string text;
  ASSERT_TRUE(eventually([&] {
    text = terminal.recorder->text();
    return std::regex_search(text, match, std::regex("pid<(\\d+)>"));
  })) << text;
  const pid_t shell_pid = std::stoi(match[1]);
  terminal.type("exit 3\r");
  ASSERT_TRUE(terminal.recorder->wait_for_exit());
  // The strict check is used because collecting the exited shell is itself under test; a zombie
  // would not pass.
  EXPECT_TRUE(eventually([&] { return process_gone(shell_pid); })) << "the shell was left a zombie";
  auto snapshot = pty_session_snapshot(terminal.state, terminal.id);
  ASSERT_TRUE(snapshot);  // still listed until killed
  EXPECT_FALSE(snapshot->alive);
  // Polled because the queue may close a little after the exit event has arrived.
  EXPECT_TRUE(eventually([&] {
    return pty_session_write(terminal.state, terminal.id, "x") == "sending on a closed channel";
  }));
  EXPECT_EQ(terminal.recorder->exits(), 1);
  auto events = terminal.recorder->copy();
  EXPECT_EQ(events.back().name, "pty:exit");
  // The shell ended with status 3, yet the event carries null: the exit status is not passed on.
  EXPECT_TRUE(events.back().payload["code"].is_null());
}

TEST(PtyPosix, KillEndsTheShellsWholeGroupEvenWhenItIgnoresHangUp) {
  qor::testing::TempTree tree;
  // An ignored signal stays ignored in child processes and across exec, so the sleep is immune to
  // the hang-up as well. Ending both takes more than closing the terminal.
  std::filesystem::path shell = tree.write("stubborn", R"(#!/bin/sh
trap '' HUP
sleep 1000 &
printf 'pids<%s %s>\n' $$ $!
wait
)");
  ::chmod(shell.c_str(), 0755);
  Terminal terminal(shell.string());
  // Nothing is typed here, so there is no echo, and the first ">" shows that both process ids have
  // been printed in full.
  ASSERT_TRUE(terminal.recorder->wait_for_text(">"));
  std::smatch match;
  std::string text = terminal.recorder->text();
  ASSERT_TRUE(std::regex_search(text, match, std::regex("pids<(\\d+) (\\d+)>"))) << text;
  const pid_t shell_pid = std::stoi(match[1]);
  const pid_t child_pid = std::stoi(match[2]);

  pty_session_kill(terminal.state, terminal.id);
  ASSERT_TRUE(terminal.recorder->wait_for_exit());
  EXPECT_TRUE(eventually([&] { return process_gone(shell_pid); })) << "the shell was not reaped";
  // The sleep is the shell's child, not this process's. Once orphaned it is reaped by another
  // process at a time the test can't control, so a zombie is accepted here.
  EXPECT_TRUE(eventually([&] { return process_dead(child_pid); })) << "its child lingers";
  EXPECT_EQ(terminal.recorder->exits(), 1);
}

TEST(PtyPosix, LongMultiByteOutputStreamsWithoutBrokenCharacters) {
  qor::testing::TempTree tree;
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "\xC3\xA9";  // é, 80,000 bytes: wider than the window
  tree.write("accents.txt", text + "\n");
  Terminal terminal("/bin/sh", tree.path().string());
  // The marker is printed after cat has finished, so once it arrives the whole file has come
  // through.
  terminal.type("cat accents.txt; printf 'done<%s>\\n' cat\r");
  ASSERT_TRUE(terminal.recorder->wait_for_text("done<cat>"));

  // The recorder keeps the full stream, unlike the scrollback. The run of accents has no newline
  // inside, so the terminal inserts no carriage return into it.
  EXPECT_THAT(terminal.recorder->text(), HasSubstr(text));
  EXPECT_THAT(terminal.recorder->text(), Not(HasSubstr("\xEF\xBF\xBD")));
  // Offsets are byte positions and leave no gaps.
  std::uint64_t position = 0;
  for (const auto& event : terminal.recorder->copy()) {
    if (event.name != "pty:data") continue;
    // Summing the sizes of the sent text works because this output is valid UTF-8; a replacement
    // character would differ in length from the bytes it stands for.
    EXPECT_EQ(event.payload["offset"].get<std::uint64_t>(), position);
    position += event.payload["data"].get<std::string>().size();
  }
  auto snapshot = pty_session_snapshot(terminal.state, terminal.id);
  ASSERT_TRUE(snapshot);
  // The shell may print more, such as its prompt, between the copy of the events and the snapshot,
  // so the end can lie past the last offset counted.
  EXPECT_GE(snapshot->end, position);
  EXPECT_LE(snapshot->data.size(), kScrollbackBytes + 3);  // at most one cut character in front
}

TEST(PtyPosix, AShellThatCannotStartEndsTheSessionAtOnce) {
  ::testing::internal::CaptureStderr();
  Terminal terminal("no-such-shell-anywhere");
  ASSERT_TRUE(terminal.recorder->wait_for_exit());
  // Read only after the exit event, so that the session has had its chance to report the failed
  // start. This call also ends the capture.
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("[qor-pty] spawn_command error: "));
  auto snapshot = pty_session_snapshot(terminal.state, terminal.id);
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(snapshot->alive);
}

}  // namespace
}  // namespace qor::pty
