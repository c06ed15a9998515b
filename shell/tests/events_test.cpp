/*
 * Follows an event from the sinks and emit_or_log to the installed emitter, and checks what gets
 * logged on the way. The emitter and the log sink are process-wide, so a Capture takes both over
 * for one scope and then puts the earlier ones back. An emitter answers nullopt for a send that
 * worked and a text for one that failed. The last two tests install their own callbacks to check
 * swapping during a send and logging from inside the log sink.
 */
#include "core/events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/app_log.h"

namespace qor::shell {
namespace {

using nlohmann::json;

// Captures what reaches the page and what is logged (before it would reach the page).
struct Capture {
  std::vector<std::pair<std::string, json>> sent;
  std::vector<std::string> logs;
  // While set, the emitter answers with this text and records nothing, so a test can turn failures
  // on halfway.
  std::optional<std::string> failure;
  EventEmitter previous_emitter;
  LogSink previous_sink;

  // Both callbacks hold `this`, so a Capture must stay where it was built until its destructor has
  // run.
  Capture() {
    previous_emitter = set_event_emitter(
        [this](std::string_view name, const std::string& text) -> std::optional<std::string> {
          if (failure) return failure;
          // json::parse throws on malformed text, so whatever is recorded here was valid JSON.
          sent.emplace_back(std::string(name), json::parse(text));
          return std::nullopt;
        });
    previous_sink = set_log_sink(
        [this](long long, std::string_view category, LogLevel level, std::string_view message) {
          logs.push_back(std::string(category) + "/" + std::string(log_level_name(level)) + ": " +
                         std::string(message));
        });
  }
  ~Capture() {
    set_event_emitter(previous_emitter);
    set_log_sink(previous_sink);
  }
};

// "failed", "missing", "spawn_failed" and "exited" are warnings and the match is case-sensitive:
// "Failed" stays info. A binary or state that is absent or not a string shows as "?", and a null
// detail adds nothing to the line.
TEST(LspEventSink, LogsEveryStatusBeforeSendingIt) {
  struct Case {
    const char* what;
    json payload;
    std::string log;
  };
  const Case cases[] = {
      {"failed with detail",
       {{"binary", "pyright-langserver"},
        {"state", "failed"},
        {"detail", "exited 3 times in a row"}},
       "lsp/warn: pyright-langserver: failed \u2014 exited 3 times in a row"},
      {"ready, detail null",
       {{"binary", "vtsls"}, {"state", "ready"}, {"detail", nullptr}},
       "lsp/info: vtsls: ready"},
      {"not an object", json::array({1, 2}), "lsp/info: ?: ?"},
      {"state not a string", {{"binary", "x"}, {"state", 5}}, "lsp/info: x: ?"},
      {"missing", {{"binary", "x"}, {"state", "missing"}}, "lsp/warn: x: missing"},
      {"spawn failed", {{"state", "spawn_failed"}}, "lsp/warn: ?: spawn_failed"},
      {"exited", {{"binary", "x"}, {"state", "exited"}}, "lsp/warn: x: exited"},
      {"other state", {{"binary", "x"}, {"state", "Failed"}}, "lsp/info: x: Failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new Capture for each case keeps the counts of one line and one event from adding up across
    // cases.
    Capture capture;
    lsp_event_sink()("lsp:status", c.payload);
    EXPECT_EQ(capture.logs, std::vector<std::string>{c.log});
    ASSERT_EQ(capture.sent.size(), 1u);
    EXPECT_EQ(capture.sent[0].first, "lsp:status");
    EXPECT_EQ(capture.sent[0].second, c.payload);
  }
}

TEST(LspEventSink, OtherEventsPassWithoutALogLine) {
  Capture capture;
  lsp_event_sink()("lsp:diagnostics", {{"uri", "file:///a"}});
  emit_sink()("pty:data", {{"id", "1"}});
  EXPECT_TRUE(capture.logs.empty());
  EXPECT_EQ(capture.sent.size(), 2u);
}

TEST(EmitOrLog, AFailedSendIsLoggedOnceUnderIpc) {
  Capture capture;
  capture.failure = "the page is gone";
  emit_or_log("pty:exit", {{"id", "1"}});
  EXPECT_EQ(capture.logs, std::vector<std::string>{
                              "ipc/error: event 'pty:exit' was not emitted: the page is gone"});
}

TEST(EmitOrLog, WithoutAWindowTheSendFails) {
  Capture capture;
  // Replaces only Capture's emitter: its log sink still catches the line, and its destructor ends
  // the state without an emitter.
  set_event_emitter(nullptr);
  emit_or_log("fs:changed", json::array());
  EXPECT_EQ(capture.logs,
            std::vector<std::string>{
                "ipc/error: event 'fs:changed' was not emitted: the window is not open"});
}

TEST(PageLogSink, SendsEachRecordAsQorLogAndDropsFailures) {
  Capture capture;
  // Takes the place of Capture's log sink, so records now arrive in `sent` and not in `logs`.
  install_page_log_sink();
  app_log("startup", LogLevel::info, "ready in 5 ms (process start to first paint)");
  ASSERT_EQ(capture.sent.size(), 1u);
  EXPECT_EQ(capture.sent[0].first, "qor:log");
  const json& record = capture.sent[0].second;
  EXPECT_EQ(record["category"], "startup");
  EXPECT_EQ(record["level"], "info");
  EXPECT_EQ(record["message"], "ready in 5 ms (process start to first paint)");
  EXPECT_GT(record["ts"].get<long long>(), 1'600'000'000'000LL);

  capture.failure = "broken";
  app_log("app", LogLevel::warn, "lost");  // dropped: no loop, no second record
  EXPECT_EQ(capture.sent.size(), 1u);
}

// Terminal and agent threads send whenever they like; whoever swaps the emitter out must be able
// to free what it captured as soon as the swap returns.
TEST(SetEventEmitter, WaitsForASendInFlightAndNeverCallsTheOldEmitterAgain) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> old_calls = 0;
  EventEmitter previous = set_event_emitter([&](std::string_view, const std::string&) {
    // Only the first call blocks. A second set_value would throw, while a stray later call is
    // simply counted.
    if (old_calls++ == 0) {
      entered.set_value();
      released.wait();
    }
    return std::optional<std::string>();
  });
  std::thread sender([] { emit_event("pty:data", json::object()); });
  // Without this wait the swap could come before the send, and there would be nothing in flight to
  // wait for.
  entered.get_future().wait();

  std::atomic<bool> replaced = false;
  // The swap is expected to block, so it gets its own thread and this one stays free to release
  // the emitter.
  std::thread replacer([&] {
    set_event_emitter(previous);
    replaced = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(replaced) << "the swap returned while the old emitter was still running";
  // Must come before the joins: the sender waits for it directly, and the replacer waits for the
  // sender's call to end.
  release.set_value();
  replacer.join();
  sender.join();
  EXPECT_TRUE(replaced);
  emit_event("pty:data", json::object());
  EXPECT_EQ(old_calls, 1);
}

// The page's log sink sends qor:log, and a failed send logs: nothing may wait for itself there.
TEST(SetLogSink, ASinkThatLogsAgainFromInsideARecordDoesNotHang) {
  std::vector<std::string> seen;
  LogSink previous =
      set_log_sink([&](long long, std::string_view category, LogLevel, std::string_view message) {
        seen.push_back(std::string(category) + ": " + std::string(message));
        // Only "outer" logs again, so the nesting ends after one level.
        if (category == "outer") app_log("inner", LogLevel::info, "nested");
      });
  app_log("outer", LogLevel::info, "first");
  // The sink refers to `seen`, so it is taken out before that goes away.
  set_log_sink(previous);
  EXPECT_EQ(seen, (std::vector<std::string>{"outer: first", "inner: nested"}));
}

}  // namespace
}  // namespace qor::shell
