/*
 * Covers a stall report from its text to the finished capture: the head, the small JSON record of
 * the last stall, the pruning of old folders, and the collector script that appends system
 * details. Captures run in a temporary tree with a fixed clock and a prepared snapshot, so paths
 * and texts can be compared exactly. Small shell scripts stand in for the collector's shell where
 * its behaviour must be controlled, and one test runs the real script.
 */
#include "qor/diag/stall.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "qor/diag/collector.h"
#include "qor/testing/temp_tree.h"

namespace qor::diag {
namespace {

namespace fs = std::filesystem;
using qor::testing::TempTree;

// The odd 65'999 shows that uptime is cut to whole seconds, giving 65 and not 66. The reply age is
// filled in even when answered is false, so a head that says never must have looked at has_answer.
DiagSnapshot snapshot_with(std::vector<DiagMark> marks, bool answered) {
  DiagSnapshot s;
  s.has_answer = answered;
  s.last_pong_age_ms = 1234;
  s.marks = std::move(marks);
  s.mode = "diagnose";
  s.uptime_ms = 65'999;
  s.max_gap_ms = 9000;
  s.stall_count = 2;
  return s;
}

TEST(StallReport, HeadLineByLine) {
  ReportFacts facts{"the window stopped answering (9 s without a reply)", "1.48.0",
                    snapshot_with({{"process start", 3}, {"window host ready", 123456789}}, true),
                    "/home/me/project"};
  // Mark times are right-aligned to eight places. A longer number such as 123456789 widens its
  // line and is not cut.
  EXPECT_EQ(stall_report_head(facts),
            "Scrivlet stall report\n"
            "why: the window stopped answering (9 s without a reply)\n"
            "version: 1.48.0\n"
            "mode: diagnose\n"
            "uptime: 65 s; last reply 1234 ms ago; longest silence 9000 ms; stalls this run 2\n"
            "window root: /home/me/project\n"
            "\n"
            "== startup timeline (ms since process start) ==\n"
            "       3  process start\n"
            "123456789  window host ready\n"
            "\n");
  // No answer, no folder, no marks.
  ReportFacts bare{"captured by hand", "1.48.0", snapshot_with({}, false), std::nullopt};
  // The word never takes the place of the number only, which is why the text reads "never ms ago".
  std::string head = stall_report_head(bare);
  EXPECT_NE(head.find("; last reply never ms ago;"), std::string::npos);
  EXPECT_NE(head.find("\nwindow root: (none)\n"), std::string::npos);
  EXPECT_TRUE(head.ends_with("== startup timeline (ms since process start) ==\n\n"));
}

TEST(StallRecordFile, WrittenCompactAndReadLeniently) {
  StallRecord record{1700000000123, "/d/stall-1", "/d/stall-1/report.txt", "why \"quoted\"", false};
  std::string text = stall_record_json(record);
  // Key order and the lack of spaces are part of the expected form.
  EXPECT_EQ(text, R"({"whenMs":1700000000123,"dir":"/d/stall-1","report":"/d/stall-1/report.txt",)"
                  R"("why":"why \"quoted\"","seen":false})");
  // Leading byte-order marks are skipped even when there are two, whereas the release notes parser
  // refuses a single one.
  auto back = parse_stall_record("\xEF\xBB\xBF\xEF\xBB\xBF" + text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->why, record.why);
  // A record without seen counts as not yet dismissed, and unknown keys are ignored. The other
  // fields are required, as the record without why shows below.
  auto no_seen = parse_stall_record(R"({"whenMs":1,"dir":"d","report":"r","why":"w","x":1})");
  ASSERT_TRUE(no_seen);
  EXPECT_FALSE(no_seen->seen);
  EXPECT_FALSE(parse_stall_record(R"({"whenMs":1,"dir":"d","report":"r"})"));
  EXPECT_FALSE(parse_stall_record("not json"));
}

TEST(StallRecordFile, DismissAndReportText) {
  TempTree tree;
  fs::path diag = tree.path() / "diag";
  auto text = last_report_text(diag);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "no report yet");
  dismiss_last_stall(diag);  // nothing to dismiss: nothing happens
  // Dismissing must not create the folder as a side effect.
  EXPECT_FALSE(fs::exists(diag));

  // A report of 200,001 characters, two bytes each, behind a byte-order mark and a bad byte.
  std::string report = "\xEF\xBB\xBF\xFF";
  for (int i = 0; i < 200'000; ++i) report += "\xC3\xA9";
  fs::path report_path = tree.write("diag/stall-5/report.txt", report);
  tree.write("diag/last-stall.json",
             stall_record_json({5, (diag / "stall-5").string(), report_path.string(), "w", false}));
  text = last_report_text(diag);
  ASSERT_TRUE(text);
  // The text is cut to its first 200,000 characters, counted after decoding. The mark is dropped,
  // the bad byte becomes one replacement character of three bytes, and 199,999 two-byte characters
  // fill the rest: 400,001 bytes in all.
  EXPECT_EQ(text.value().size(), 3u + 199'999u * 2u);
  EXPECT_TRUE(text.value().starts_with("\xEF\xBF\xBD\xC3\xA9"));

  dismiss_last_stall(diag);
  auto record = load_last_stall(diag);
  ASSERT_TRUE(record);
  // Dismissing only sets the flag. The record stays, so the report can still be found through it.
  EXPECT_TRUE(record->seen);
  EXPECT_TRUE(last_report_text(diag)) << "the report stays readable after dismissing";
}

TEST(StallFolders, PruneKeepsTheTenNewest) {
  TempTree tree;
  // Eleven folders are one more than is kept, so only stall-10 has to go. All numbers have two
  // digits, so ordering by name and by number agree here.
  for (int i = 10; i <= 20; ++i) tree.write("stall-" + std::to_string(i) + "/report.txt", "x");
  // By name this would be the oldest entry, so it would go first if files were counted too.
  tree.write("stall-01.txt", "a file");
  tree.mkdir("other");
  prune_stall_folders(tree.path(), kKeptStallFolders);
  EXPECT_FALSE(fs::exists(tree.path() / "stall-10"));
  for (int i = 11; i <= 20; ++i)
    EXPECT_TRUE(fs::exists(tree.path() / ("stall-" + std::to_string(i))));
  EXPECT_TRUE(fs::exists(tree.path() / "stall-01.txt"));
  EXPECT_TRUE(fs::exists(tree.path() / "other"));
}

// Builds a capture with everything but the collector set. The time is copied into the clock lambda
// and becomes the folder's name. The log vector is held by pointer, so it must outlive the
// context.
CaptureContext context_in(const fs::path& diag, std::uint64_t when,
                          std::vector<std::string>* logs) {
  CaptureContext context;
  context.diag_dir = diag;
  context.why = std::string(kCapturedByHand);
  context.version = "1.48.0";
  context.wall_ms = [when] { return when; };
  context.snapshot = [] { return snapshot_with({{"process start", 1}}, true); };
  context.log_warn = [logs](std::string_view line) { logs->emplace_back(line); };
  return context;
}

// Takes the place of the shell that runs the collector, so the body sees the script's path as its
// first argument. Without the execute permission it could not be started.
fs::path fake_shell(const TempTree& tree, std::string_view body) {
  fs::path shell = tree.write("fake-sh", "#!/bin/sh\n" + std::string(body));
  fs::permissions(shell, fs::perms::owner_all);
  return shell;
}

TEST(StallCapture, WritesTheReportRunsTheCollectorAndRecordsIt) {
  TempTree tree;
  fs::path diag = tree.path() / "diag";
  std::vector<std::string> logs;
  CaptureContext context = context_in(diag, 1700000000001, &logs);
  // A stand-in collector: it checks its arguments and appends one line to the report.
  context.collector.shell = fake_shell(tree,
                                       "[ -f \"$1\" ] && [ \"$2\" = --out-dir ] && "
                                       "[ \"$4\" = --report ] && echo collected >>\"$5\"\n")
                                .string();
  auto record = capture_stall(context);
  ASSERT_TRUE(record) << record.error();
  fs::path dir = diag / "stall-1700000000001";
  EXPECT_EQ(record.value().dir, dir.string());
  EXPECT_EQ(record.value().report, (dir / "report.txt").string());
  std::string report = TempTree::read(dir / "report.txt");
  EXPECT_TRUE(report.starts_with("Scrivlet stall report\nwhy: captured by hand\n"));
  // The head comes first and the collector's line after it, so the head was already on disk when
  // the collector ran. The line appears only if all three argument checks in the fake shell
  // passed.
  EXPECT_TRUE(report.ends_with("       1  process start\n\ncollected\n"));
  // The script exists while the collector runs, as the fake shell's first check demands, and is
  // removed afterwards.
  EXPECT_FALSE(fs::exists(dir / "collect.sh"));
  EXPECT_EQ(TempTree::read(diag / "last-stall.json"), stall_record_json(record.value()));
  EXPECT_EQ(logs, std::vector<std::string>{"captured by hand; report in " + dir.string()});

  // A second capture gets its own folder and becomes the last one.
  auto second = capture_stall(context_in(diag, 1700000000002, &logs));
  ASSERT_TRUE(second);
  EXPECT_EQ(load_last_stall(diag)->when_ms, 1700000000002u);
}

TEST(StallCapture, GoesOnWithoutACollectorAndFailsWithoutAFolder) {
  TempTree tree;
  std::vector<std::string> logs;
  CaptureContext context = context_in(tree.path() / "diag", 7, &logs);
  // A collector that cannot start costs only its own sections: the capture succeeds and the report
  // ends after the head.
  context.collector.shell = (tree.path() / "no-such-shell").string();
  auto record = capture_stall(context);
  ASSERT_TRUE(record);
  EXPECT_TRUE(TempTree::read(record.value().report).ends_with("process start\n\n"));

  // A plain file at this path makes it impossible to create the capture's folder below it, even
  // for a user who may write anywhere.
  tree.write("blocked", "a file where the diag folder would be");
  auto blocked = capture_stall(context_in(tree.path() / "blocked", 8, &logs));
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("os error"), std::string::npos) << blocked.error();
}

TEST(Collector, ANeverEndingCollectorIsKilledWithItsChildren) {
  TempTree tree;
  fs::path pid_file = tree.path() / "child.pid";
  CollectorLaunch launch;
  // The shell starts a child, notes its process id and waits, so it outlasts the limit. Killing
  // only the shell would leave the sleep running, which is what the id is for.
  launch.shell = fake_shell(tree, "sleep 1000 &\necho $! >\"" + pid_file.string() + "\"\nwait\n");
  launch.limit = std::chrono::milliseconds(300);
  fs::path script = tree.write("collect.sh", "");
  EXPECT_EQ(run_collector(launch, script, tree.path(), tree.path() / "report.txt"),
            CollectorEnd::killed);
  pid_t child = std::stoi(TempTree::read(pid_file));
  // The orphaned sleep is reaped by the system once killed; give it a moment.
  bool gone = false;
  // Waits at most 100 times 50 ms, about five seconds, and stops as soon as the process is gone.
  for (int i = 0; i < 100 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    // A missing stat file means the process is reaped. State Z means it is dead but not yet
    // collected, which counts as well. The state letter follows the command name's closing
    // parenthesis.
    gone = !std::getline(stat, line) || line.find(") Z ") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone);
}

TEST(Collector, TheRealScriptAppendsItsSectionsInOrder) {
  TempTree tree;
  // A carriage return before a line's end would become part of the shell's commands.
  EXPECT_EQ(collector_script().find('\r'), std::string_view::npos);
  // The unsigned type matters: where char is signed, a byte above 0x7F would be negative and pass
  // the comparison.
  for (unsigned char c : collector_script()) ASSERT_LT(c, 0x80) << "the script is ASCII";
  tree.write(".config/com.scrivlet.desktop/desk-host.json",
             R"({"port":41234,"secret":"00112233","pid":1,"window":"w"})");
  fs::path report = tree.write("out/report.txt", "head\n");
  fs::path script = tree.write("out/collect.sh", collector_script());
  // Points the script at the state file written above instead of the developer's own
  // configuration. The last argument replaces a value that is already set.
  setenv("XDG_CONFIG_HOME", (tree.path() / ".config").c_str(), 1);
  EXPECT_EQ(run_collector({}, script, tree.path() / "out", report), CollectorEnd::finished);
  std::string text = TempTree::read(report);
  std::size_t at = 0;
  for (std::string_view heading :
       {"head\nScrivlet stall capture ", "\n\n== windows (qor_shell) ==\nId ",
        "\n\n== busiest processes over 3 s (percent of one core) ==\nId",
        "\n\n== web engine processes by owning app ==\n", "-- totals per app (processes, MB) --",
        "\n\n== children of the windows ==\n", "\n\n== memory ==\nRAM free ",
        "\n\n== app state files ==\nName", "-- desk-host.json (port only) --\n41234\n",
        "-- newest incident files --\n", "Done. Send report.txt"}) {
    // Each search begins where the previous heading ended, so a heading in the wrong place counts
    // as missing.
    std::size_t found = text.find(heading, at);
    ASSERT_NE(found, std::string::npos) << heading << "\n" << text;
    at = found + heading.size();
  }
  // The state file holds this value next to the port, and only the port may reach a report that
  // the user is asked to send.
  EXPECT_EQ(text.find("00112233"), std::string::npos) << "never the link secret";
}

}  // namespace
}  // namespace qor::diag
