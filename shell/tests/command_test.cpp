/*
 * Checks three things about commands: how arguments are read and refused, that a call gets exactly
 * one answer however its handler ends, and that the command table is complete and searched by
 * exact name. Handlers are plain functions that run passes to run_handler directly, without the
 * dispatcher. Their answer arrives through a Reply made by capture, which writes it into an
 * Answer. The table tests read kCommands and find_command and run no handler.
 */
#include "core/command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/command_table.h"
#include "core/dispatcher.h"
#include "states/vcs_state.h"

namespace qor::shell {
namespace {

using nlohmann::json;

// What the page's call received.
struct Answer {
  // Counts the answers received, so that a missing answer (0) and a repeated one (2) both show.
  int count = 0;
  bool ok = false;
  json value;
};

// The reply holds a reference to answer, so answer must outlive the reply and its copies.
Reply capture(Answer& answer) {
  return Reply("test_command", [&answer](bool ok, std::string text) {
    ++answer.count;
    answer.ok = ok;
    answer.value = json::parse(text);
  });
}

// The inner block destroys the Invocation, and the reply it holds, before the answer is read. A
// reply that was dropped without an answer is settled only then.
Answer run(CommandHandler handler, CallPayload args, App* app = nullptr) {
  App local;
  Answer answer;
  {
    // The call is named pty_spawn and its reply test_command, so the name in a failure sentence
    // tells which of the two produced it.
    Invocation call(app ? *app : local, "pty_spawn", std::move(args), "main", capture(answer));
    run_handler(handler, call);
  }
  return answer;
}

// The requested type sets both the accepted range and the "expected ..." part of the sentence.
json read_cols_u16(Invocation& call) { return call.arg<std::uint16_t>("cols"); }
// A missing key and a null both give an empty optional, which "none" makes visible in the answer.
json read_cwd_optional(Invocation& call) {
  auto cwd = call.opt<std::string>("cwd");
  return cwd ? json(*cwd) : json("none");
}
json read_list(Invocation& call) { return call.arg<std::vector<std::string>>("paths"); }
json read_flag(Invocation& call) { return call.arg<bool>("flag"); }
// The App made by run has no states, so the lookup throws and the return is not reached.
json read_state(Invocation& call) {
  call.state<VcsState>("vcs");
  return nullptr;
}

TEST(ArgumentReader, AnswersTheShellTexts) {
  const std::string prefix = "invalid args `cols` for command `pty_spawn`: ";
  struct Case {
    const char* what;
    CommandHandler handler;
    CallPayload args;
    bool ok;
    json expected;
  };
  // An integer outside the range is an "invalid value", and any other kind of JSON is an "invalid
  // type". For u16, 65535 passes and 70000 and -1 are bad values, while "80" and 2.5 are bad
  // types. A null for a required key is also a bad type, not a missing key. A bad list item is
  // reported under the name of the whole argument, without its position.
  Case cases[] = {
      {"fits", read_cols_u16, json{{"cols", 80}}, true, 80},
      {"upper bound", read_cols_u16, json{{"cols", 65535}}, true, 65535},
      {"missing", read_cols_u16, json::object(), false,
       prefix + "command pty_spawn missing required key cols"},
      {"extra members ignored", read_cols_u16, json{{"cols", 1}, {"other", "x"}}, true, 1},
      {"out of range", read_cols_u16, json{{"cols", 70000}}, false,
       prefix + "invalid value: integer `70000`, expected u16"},
      {"negative", read_cols_u16, json{{"cols", -1}}, false,
       prefix + "invalid value: integer `-1`, expected u16"},
      {"string for number", read_cols_u16, json{{"cols", "80"}}, false,
       prefix + "invalid type: string \"80\", expected u16"},
      {"fraction", read_cols_u16, json{{"cols", 2.5}}, false,
       prefix + "invalid type: floating point `2.5`, expected u16"},
      {"null for required", read_cols_u16, json{{"cols", nullptr}}, false,
       prefix + "invalid type: null, expected u16"},
      {"bytes payload", read_cols_u16, CallPayload::bytes(), false,
       prefix + "command pty_spawn expected a value for key cols but the IPC call used a bytes "
                "payload"},
      {"optional absent", read_cwd_optional, json::object(), true, "none"},
      {"optional null", read_cwd_optional, json{{"cwd", nullptr}}, true, "none"},
      {"optional given", read_cwd_optional, json{{"cwd", "/tmp"}}, true, "/tmp"},
      {"optional wrong type", read_cwd_optional, json{{"cwd", 5}}, false,
       "invalid args `cwd` for command `pty_spawn`: invalid type: integer `5`, expected a string"},
      {"list item wrong", read_list, json{{"paths", {"a", true}}}, false,
       "invalid args `paths` for command `pty_spawn`: invalid type: boolean `true`, expected a "
       "string"},
      {"bool", read_flag, json{{"flag", 1}}, false,
       "invalid args `flag` for command `pty_spawn`: invalid type: integer `1`, expected a "
       "boolean"},
      {"state not managed", read_state, json::object(), false,
       "state not managed for field `vcs` on command `pty_spawn`. You must call `.manage()` before "
       "using this command"},
  };
  // The loop variable is not const because the arguments are moved out of each case.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer answer = run(c.handler, std::move(c.args));
    EXPECT_EQ(answer.count, 1);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.value, c.expected);
  }
}

json fails_with_sentence(Invocation&) { throw CommandError("PTY session not found"); }
// For an exception derived from std::exception, what() becomes the failure sentence.
json fails_with_fault(Invocation&) { throw std::out_of_range("vector index out of range"); }
// An int carries no text, so a general sentence with the command's name is answered instead.
json fails_with_anything(Invocation&) { throw 42; }
// defer tells run_handler not to answer with the returned value. Nobody keeps the reply, so its
// last copy goes with the Invocation and answers with a failure.
json defers_and_forgets(Invocation& call) {
  call.defer();
  return nullptr;
}
// Without defer, a returned null is a real answer: success with the value null.
json answers_nothing(Invocation&) { return nullptr; }

TEST(CommandAnswer, EveryCallIsAnsweredExactlyOnce) {
  struct Case {
    const char* what;
    CommandHandler handler;
    bool ok;
    json expected;
  };
  const Case cases[] = {
      {"own failure", fails_with_sentence, false, "PTY session not found"},
      {"escaping exception", fails_with_fault, false, "vector index out of range"},
      {"non-standard throw", fails_with_anything, false,
       "The command `pty_spawn` failed with an unknown error."},
      {"deferred and dropped", defers_and_forgets, false,
       "The command `test_command` ended without an answer."},
      {"nothing to return", answers_nothing, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer answer = run(c.handler, json::object());
    EXPECT_EQ(answer.count, 1);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.value, c.expected);
  }
}

TEST(CommandAnswer, LaterAnswersThroughCopiesAreIgnored) {
  Answer answer;
  {
    Reply reply = capture(answer);
    Reply copy = reply;
    // Copies share one answer, so resolving the copy also settles reply, and the two calls below
    // have no effect.
    copy.resolve(1);
    reply.resolve(2);
    reply.reject("too late");
  }
  // Read after both copies are gone, so this also shows that destroying a settled reply adds no
  // second answer.
  EXPECT_EQ(answer.count, 1);
  EXPECT_EQ(answer.value, 1);
}

TEST(CommandTable, HoldsEveryCommandOnceWithItsKind) {
  // Adding or removing a command means changing this number, and for a sync command the sync count
  // below as well.
  EXPECT_EQ(kCommandCount, 194u);
  std::size_t sync = 0;
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    const CommandInfo& info = kCommands[i];
    if (info.kind == CommandKind::sync) ++sync;
    EXPECT_GE(info.name.size(), 7u) << info.name;
    EXPECT_LE(info.name.size(), 25u) << info.name;
    // Compares addresses: the search must return the table's own entry, not an equal one.
    EXPECT_EQ(find_command(info.name), &info) << info.name;
    if (i > 0) {
      // Strictly less, so two equal names side by side fail as well as two in the wrong order.
      EXPECT_LT(kCommands[i - 1].name, info.name) << "sorted and unique";
    }
  }
  EXPECT_EQ(sync, 70u);
}

TEST(CommandTable, MatchesNamesExactly) {
  EXPECT_EQ(find_command("vcs_diff")->name, "vcs_diff");
  EXPECT_EQ(find_command("vcs_diff_head")->name, "vcs_diff_head");
  EXPECT_EQ(find_command("copilot_submit_click")->name, "copilot_submit_click");
  // Near misses must not match: a shortened name, another letter case, a trailing space, the empty
  // name. The first has 7 characters and the last 25, the shortest and longest lengths the table
  // allows, so length alone cannot rule them out.
  for (const char* unknown : {"vcs_dif", "Startup_complete", "startup_complete ", "", "pty",
                              "plugin:dialog|open", "copilot_artifact_save_as_"}) {
    EXPECT_EQ(find_command(unknown), nullptr) << '"' << unknown << '"';
  }
  EXPECT_EQ(find_command("window_force_close")->kind, CommandKind::async);
  EXPECT_EQ(find_command("window_close_ack")->kind, CommandKind::sync);
}

}  // namespace
}  // namespace qor::shell
