/*
 * Calls the Copilot pane commands by name on an App whose pane host is a recorder, and checks both
 * the answers and the exact requests that reached the pane. The scripts on_eval and on_cdp play
 * the page: a value is sent back, an empty optional leaves the request unanswered. Requests go
 * into one list, so a test can check their order or show that a refused command asked nothing of
 * the pane. The fake starts closed, so most tests set open_ before they call anything.
 */
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "command_call.h"
#include "copilot/pane_host.h"
#include "copilot/pane_setup.h"
#include "qor/base/base64.h"
#include "qor/copilot/composer_steps.h"
#include "qor/testing/scoped_env.h"
#include "qor/testing/temp_tree.h"
#include "states/workspace_state.h"

namespace qor::shell {
namespace {

using copilot::DevtoolsReply;
using nlohmann::json;

// The window layer stood in by a recorder: it answers evaluations and DevTools calls from the
// test's scripts and keeps every request, in order.
class FakePane : public PaneHost {
 public:
  // The answer is JSON text, as a web view reports it. A page string needs quotes of its own
  // inside the C++ string, while the bare word null here is the JSON null.
  std::function<std::optional<std::string>(const std::string&)> on_eval = [](const std::string&) {
    return std::optional<std::string>("null");
  };
  // The flag beside the text says whether the call succeeded; copilot_cdp hands it on as "ok".
  std::function<std::optional<DevtoolsReply>(const std::string&, const std::string&)> on_cdp =
      [](const std::string&, const std::string&) {
        return std::optional<DevtoolsReply>({"{}", true});
      };

  bool pane_open() const override { return open_; }
  void open(PaneOpening opening, PaneDone done) override {
    record("open " + opening.start_address + " " + std::to_string(opening.bounds.width));
    open_ = true;
    // An empty optional stands for no failure. It is sent before the function returns, so the fake
    // adds no delay of its own.
    done.send(std::nullopt);
  }
  void place(PaneBounds bounds, PaneDone done) override {
    record("place " + std::to_string(bounds.x));
    done.send(std::nullopt);
  }
  void close(PaneDone done) override {
    record("close");
    open_ = false;
    done.send(std::nullopt);
  }
  void navigate(std::string address, PaneDone done) override {
    record("navigate " + address);
    done.send(std::nullopt);
  }
  // There are three outcomes. A value is sent; the bare word hang, which is no JSON string, is
  // kept without an answer; an empty optional lets the answer object go when the function returns.
  // The commands tell the last two apart: silence ends in a timeout, a dropped answer means that
  // the pane went away.
  void evaluate(std::string script, PaneAnswer<std::string> answer) override {
    record("eval " + script);
    std::optional<std::string> value = on_eval(script);
    if (value && *value == "hang") {
      std::lock_guard lock(mutex_);
      held_.push_back(answer);  // never answered, never dropped
      return;
    }
    if (value) answer.send(*value);
  }
  void devtools(std::string method, std::string params, PaneAnswer<DevtoolsReply> answer) override {
    record(method + " " + params);
    if (std::optional<DevtoolsReply> reply = on_cdp(method, params)) answer.send(*reply);
  }
  // Not recorded, so a command may ask which page is shown and a test can still expect an empty
  // list of calls.
  void current_address(PaneAnswer<std::string> answer) override {
    std::lock_guard lock(mutex_);
    answer.send(shown_);
  }
  // Changes only what current_address reports. navigate records the new address but does not store
  // it here.
  void show(std::string address) {
    std::lock_guard lock(mutex_);
    shown_ = std::move(address);
  }
  // Left out of the record like current_address, while focus_main_view, which changes something,
  // is recorded.
  void main_has_focus(PaneAnswer<bool> answer) override { answer.send(true); }
  void focus_main_view(PaneAnswer<bool> answer) override {
    record("focus main");
    answer.send(true);
  }

  // Returns a copy taken under the lock, so the caller can go through it while further requests
  // are recorded.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The calls that begin with `prefix`.
  std::vector<std::string> calls_of(std::string_view prefix) {
    // Takes no lock itself: calls() does, and locking a std::mutex twice on one thread is
    // undefined.
    std::vector<std::string> found;
    for (const std::string& call : calls()) {
      if (call.starts_with(prefix)) found.push_back(call);
    }
    return found;
  }
  // Public so that a test can start with an open pane without an "open" entry in the record.
  bool open_ = false;

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Guards calls_, held_ and shown_.
  std::mutex mutex_;
  std::vector<std::string> calls_;
  // Keeps the answers alive for as long as the fake exists. Destroying one would turn the silence
  // into a pane that went away.
  std::vector<PaneAnswer<std::string>> held_;
  // Starts on the allowed host, so the commands that check the page's host pass until a test calls
  // show().
  std::string shown_ = "https://m365.cloud.microsoft/chat";
};

struct PaneFixture : ::testing::Test {
  // The body runs after all members are initialised, so pane is already set although it is
  // declared further down.
  PaneFixture() { install_pane_host(app, pane); }
  // The default is an empty object and not null, which is what a command without arguments
  // receives.
  CommandResult call(const std::string& command, json args = json::object()) {
    return parsed_answer(call_and_wait(app, command, std::move(args)));
  }
  App app;
  std::shared_ptr<FakePane> pane = std::make_shared<FakePane>();
};

constexpr const char* kAddress = "https://m365.cloud.microsoft/chat";

TEST_F(PaneFixture, LifecycleFollowsThePane) {
  EXPECT_EQ(call("copilot_state").value, json({{"open", false}, {"url", kAddress}}));
  // With the pane closed, bounds and close are accepted and answered as usual, but nothing is
  // passed on; the empty record two lines below checks that.
  EXPECT_EQ(call("copilot_set_bounds", {{"bounds", {1, 2, 3, 4}}}).value, nullptr);
  EXPECT_EQ(call("copilot_close").value, json({{"open", false}, {"url", kAddress}}));
  EXPECT_TRUE(pane->calls().empty());
  CommandResult closed = call("copilot_navigate", {{"url", "https://m365.cloud.microsoft/x"}});
  EXPECT_EQ(closed.value, "the Copilot pane is not open");
  // The pane is still closed, yet the answer is about the host, so the address is checked before
  // the pane. Only an acceptable address, as in the call above, gets as far as the sentence about
  // the closed pane.
  CommandResult other = call("copilot_navigate", {{"url", "https://example.com/chat"}});
  EXPECT_EQ(other.value,
            "refusing to point the Copilot pane at https://example.com/chat: only "
            "m365.cloud.microsoft is allowed");
  // The host is right here and only the scheme differs, so https is required as well.
  CommandResult http = call("copilot_navigate", {{"url", "http://m365.cloud.microsoft/chat"}});
  EXPECT_FALSE(http.ok) << http.value;
  EXPECT_EQ(call("copilot_navigate", {{"url", "chat"}}).value,
            "not a URL: relative URL without a base");

  // Bounds may be an object with names or, as in the next call, an array in the order x, y, width,
  // height. A width of 0 is accepted.
  CommandResult opened =
      call("copilot_open", {{"bounds", {{"x", 5}, {"y", 6}, {"width", 0}, {"height", 9}}}});
  EXPECT_EQ(opened.value, json({{"open", true}, {"url", kAddress}}));
  // The pane is already open, so this call only moves it: the record shows "place" and no second
  // "open".
  EXPECT_EQ(call("copilot_open", {{"bounds", {7, 6, 5, 4}}}).value["open"], true);
  // The host is compared without regard to case. The answer keeps the spelling that was given,
  // while the pane receives the host in lower case.
  CommandResult moved = call("copilot_navigate", {{"url", "https://M365.cloud.microsoft/chat/x"}});
  EXPECT_EQ(moved.value["url"], "https://M365.cloud.microsoft/chat/x");
  EXPECT_EQ(call("copilot_state").value["open"], true);
  EXPECT_EQ(call("copilot_close").value["open"], false);
  // std::to_string prints a floating-point number with six decimals, so width 0 reads 0.000000 and
  // x 7 reads 7.000000.
  std::vector<std::string> expected = {"open " + std::string(kAddress) + " 0.000000",
                                       "place 7.000000",
                                       "navigate https://m365.cloud.microsoft/chat/x", "close"};
  EXPECT_EQ(pane->calls(), expected);
  // An object that names only x is refused; the missing members are not filled in.
  EXPECT_FALSE(call("copilot_open", {{"bounds", {{"x", 1}}}}).ok);
}

TEST_F(PaneFixture, QueriesAnswerTheBridgeValue) {
  pane->open_ = true;
  struct Case {
    const char* command;
    json args;
    std::string page;  // the value as the web view reports it
    json answer;
    bool ok = true;
  };
  // A count may arrive as a number or as a string with spaces around it, so " 12 " gives 12, but
  // "12a" fails and is not cut down to 12. For copilot_response one layer of quoting is taken off
  // and the text inside is returned as a string, not parsed.
  const Case cases[] = {
      {"copilot_answer_count", json::object(), "3", 3},
      {"copilot_composer_chars", json::object(), "\" 12 \"", 12},
      {"copilot_composer_chars", json::object(), "\"12a\"",
       "the page did not answer with a count (12a)", false},
      {"copilot_settled",
       json::object(),
       "\"settled-unanchored\"",
       {{"settled", true}, {"state", "settled-unanchored"}}},
      {"copilot_settled", {{"quietMs", 10}}, "\"busy\"", {{"settled", false}, {"state", "busy"}}},
      {"copilot_ready",
       json::object(),
       "\"no-bridge\"",
       {{"ready", false}, {"state", "no-bridge"}}},
      {"copilot_response", json::object(), "\"{\\\"state\\\":\\\"no-bridge\\\"}\"",
       "{\"state\":\"no-bridge\"}"},
      {"copilot_thread_state", {{"expectId", "a\"b"}}, "\"loading\"", "loading"},
  };
  for (const Case& c : cases) {
    // The script refers to c, so it is good for this round only and is replaced in the next.
    pane->on_eval = [&](const std::string&) { return std::optional<std::string>(c.page); };
    CommandResult got = call(c.command, c.args);
    EXPECT_EQ(got.ok, c.ok) << c.command;
    // For a failed command the value is the error sentence, so one comparison serves both kinds of
    // case.
    EXPECT_EQ(got.value, c.answer) << c.command << " " << c.page;
  }
  std::vector<std::string> evals = pane->calls_of("eval ");
  // One evaluation for each case, which makes the index into evals the same as the index into
  // cases.
  ASSERT_EQ(evals.size(), std::size(cases));
  // Without quietMs the script uses 900; the next check shows the given 10 in the same place. The
  // condition in the script makes a page without the bridge answer 'no-bridge' instead of
  // throwing.
  EXPECT_EQ(evals[3],
            "eval window.__qorCopilot ? window.__qorCopilot.settled(900, 0) : 'no-bridge'");
  EXPECT_EQ(evals[4],
            "eval window.__qorCopilot ? window.__qorCopilot.settled(10, 0) : 'no-bridge'");
  // The id is written into the script as a quoted and escaped string, so the quote inside it
  // cannot end the string early.
  EXPECT_EQ(
      evals[7],
      "eval window.__qorCopilot ? window.__qorCopilot.threadState(\"a\\\"b\", 900) : 'no-bridge'");
}

TEST_F(PaneFixture, ModelPickerCommandsWalkTheMenuPath) {
  pane->open_ = true;
  constexpr const char* kOpen =
      "eval window.__qorCopilot ? window.__qorCopilot.openModelMenu() : 'no-bridge'";
  constexpr const char* kModel =
      "eval window.__qorCopilot ? window.__qorCopilot.model() : 'no-bridge'";
  // Builds the recorded form of one menu click. It does not escape the label, so it suits only
  // labels without quotes or backslashes.
  auto choose = [](const char* label) {
    return "eval window.__qorCopilot ? window.__qorCopilot.chooseModel(\"" + std::string(label) +
           "\") : 'no-bridge'";
  };
  // The order of the tests matters: the Haiku case has to come before the general chooseModel
  // case, which would match it too. "model()" matches none of the other scripts, because they have
  // a capital M or go on after "model".
  pane->on_eval = [](const std::string& script) {
    if (script.find("model()") != std::string::npos) return std::optional<std::string>("\"Opus\"");
    if (script.find("chooseModel(\"Haiku\")") != std::string::npos) {
      return std::optional<std::string>("\"no-match\"");
    }
    if (script.find("chooseModel") != std::string::npos) {
      return std::optional<std::string>("\"clicked\"");
    }
    if (script.find("modelOptions") != std::string::npos) {
      return std::optional<std::string>("\"[{\\\"label\\\":\\\"Auto\\\"}]\"");
    }
    return std::optional<std::string>("\"opened\"");
  };
  // The answer is what model() reports after the last click, not the last label of the path.
  EXPECT_EQ(call("copilot_choose_model", {{"path", {"Claude", "Opus"}}}).value, "Opus");
  EXPECT_EQ(pane->calls(),
            (std::vector<std::string>{kOpen, choose("Claude"), choose("Opus"), kModel}));

  // A label the menu lacks stops the walk there, the menu left open.
  CommandResult missing = call("copilot_choose_model", {{"path", {"Claude", "Haiku", "Opus"}}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "no-match at \"Haiku\"");
  // The second walk adds three calls to the first four: open the menu, Claude, Haiku. Opus is
  // never tried and model() is not asked.
  EXPECT_EQ(pane->calls().size(), 4u + 3u);

  // An empty list and a plain string in place of a list are both refused before the menu is
  // opened.
  EXPECT_EQ(call("copilot_choose_model", {{"path", json::array()}}).value, "no model path given");
  EXPECT_FALSE(call("copilot_choose_model", {{"path", "Claude"}}).ok);
  EXPECT_EQ(pane->calls().size(), 7u) << "a refused path evaluates nothing";

  // The menu has to be opened before its options can be read. Seven calls were recorded earlier,
  // so these two are at 7 and 8.
  EXPECT_EQ(call("copilot_model_options").value, "[{\"label\":\"Auto\"}]");
  std::vector<std::string> calls = pane->calls();
  EXPECT_EQ(calls[7], kOpen);
  EXPECT_EQ(calls[8],
            "eval JSON.stringify(window.__qorCopilot ? window.__qorCopilot.modelOptions() : "
            "'no-bridge')");
}

TEST_F(PaneFixture, ChannelsReportAPaneThatIsGoneOrSilent) {
  EXPECT_EQ(call("copilot_answer_count").value, "the Copilot pane is not open");
  EXPECT_EQ(call("copilot_eval", {{"expression", "1"}}).value, "the Copilot pane is not open");
  pane->open_ = true;
  // An expression of nothing but white space is refused even though the pane is open.
  EXPECT_EQ(call("copilot_eval", {{"expression", " \n "}}).value, "nothing to evaluate");
  pane->on_eval = [](const std::string&) { return std::nullopt; };  // dropped unanswered
  EXPECT_EQ(call("copilot_answer_count").value, "the Copilot pane went away before answering");
  // The answer is held and not dropped, so the command ends by its own time limit and with a
  // different sentence from the one above.
  pane->on_eval = [](const std::string&) { return std::optional<std::string>("hang"); };
  EXPECT_EQ(call("copilot_answer_count").value, "the Copilot pane did not answer within 5s");
  pane->on_cdp = [](const std::string&, const std::string&) { return std::nullopt; };
  EXPECT_EQ(call("copilot_cdp", {{"method", "DOM.getDocument"}}).value,
            "the Copilot pane went away before the call returned");
  // Echoing method and parameters shows what was sent: a call without params goes out with "{}". A
  // reply flagged false is returned with its text and not replaced by an error sentence.
  pane->on_cdp = [](const std::string& method, const std::string& params) {
    return std::optional<DevtoolsReply>({method + params, false});
  };
  EXPECT_EQ(call("copilot_cdp", {{"method", "Network.getAllCookies"}}).value,
            json({{"ok", false}, {"result", "Network.getAllCookies{}"}}));
}

TEST_F(PaneFixture, SubmitSendsNothingToAPageThatIsNotReady) {
  pane->open_ = true;
  // One answer serves every evaluation, so whatever the command asks, the page says that its send
  // button is disabled.
  pane->on_eval = [](const std::string&) {
    return std::optional<std::string>("\"send-disabled\"");
  };
  CommandResult refused = call("copilot_submit");
  ASSERT_FALSE(refused.ok);
  // Only the length of the refusal is pinned, not its wording.
  EXPECT_EQ(refused.value.get<std::string>().size(), 161u);
  EXPECT_TRUE(pane->calls_of("Input.").empty());
  EXPECT_TRUE(pane->calls_of("Emulation.").empty());

  pane->on_eval = [](const std::string&) { return std::optional<std::string>("\"ready\""); };
  EXPECT_EQ(call("copilot_submit").value, json({{"ok", true}, {"result", "{}"}}));
  std::vector<std::string> keys = pane->calls_of("Input.dispatchKeyEvent ");
  ASSERT_EQ(keys.size(), 3u);
  // The events have to arrive unchanged and in the order enter_key_events gives them. The size was
  // asserted first, as the loop runs over the recorded calls.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i], "Input.dispatchKeyEvent " + copilot::enter_key_events()[i]);
  }
}

TEST_F(PaneFixture, TypeAndClearFollowTheComposer) {
  pane->open_ = true;
  // A DevTools evaluation wraps its value in a "result" object. "no-composer" in there must stop
  // the typing before any text is inserted.
  pane->on_cdp = [](const std::string& method, const std::string&) {
    if (method == "Runtime.evaluate") {
      return std::optional<DevtoolsReply>(
          {"{\"result\":{\"type\":\"string\",\"value\":\"no-composer\"}}", true});
    }
    return std::optional<DevtoolsReply>({"{}", true});
  };
  CommandResult typed = call("copilot_type", {{"text", "hi"}});
  // The refusal is part of the answer, as "ok" false.
  EXPECT_EQ(typed.value["ok"], false);
  EXPECT_TRUE(pane->calls_of("Input.insertText").empty());

  // The clearing reports "refused", and every other evaluation, the count of what is left among
  // them, gives 3. That is where the 3 in the expected sentence comes from.
  pane->on_eval = [](const std::string& script) {
    if (script.find("clearComposer") != std::string::npos)
      return std::optional<std::string>("\"refused\"");
    return std::optional<std::string>("\"3\"");
  };
  pane->on_cdp = [](const std::string&, const std::string&) {
    return std::optional<DevtoolsReply>({"\"ok\"", true});
  };
  EXPECT_EQ(call("copilot_clear_composer").value,
            "refused: 3 character(s) survived select-all + delete");
  // The record covers the whole test, so these four are the key events of the refused typing and
  // of the clearing together.
  EXPECT_EQ(pane->calls_of("Input.dispatchKeyEvent").size(), 4u);
}

TEST_F(PaneFixture, AttachSearchesUntilTheDeadlineAndRefusesOutsideFiles) {
  pane->open_ = true;
  EXPECT_EQ(call("copilot_attach", {{"paths", json::array()}}).value, "no files to attach");
  CommandResult outside = call("copilot_attach", {{"paths", {"/srv/elsewhere/a.txt"}}});
  EXPECT_EQ(
      outside.value,
      "refusing to send a file from outside the workspace to a third party: /srv/elsewhere/a.txt");
  // The folder name is noticed in a path with backslashes too, and the answer is the secret
  // sentence rather than the one about the workspace.
  CommandResult secret = call("copilot_attach", {{"paths", {"C:\\credentials\\a.txt"}}});
  EXPECT_EQ(secret.value,
            "refusing to send a secret-bearing file to a third party: C:\\credentials\\a.txt");
  // All three refusals come before anything is asked of the page.
  EXPECT_TRUE(pane->calls().empty());

  // A page whose inputs only ever answer the node id 0 has no usable input.
  pane->on_cdp = [](const std::string& method, const std::string&) {
    // The document gets a usable root id, so the search goes on to the queries for file inputs.
    if (method == "DOM.getDocument")
      return std::optional<DevtoolsReply>({"{\"root\":{\"nodeId\":1}}", true});
    return std::optional<DevtoolsReply>({"{\"nodeIds\":[0]}", true});
  };
  // A path in the program's own artifact folder passes the workspace check although no workspace
  // is open. XDG_CONFIG_HOME has to be set, since a path cannot be built from a null pointer.
  std::string staged = (std::filesystem::path(getenv("XDG_CONFIG_HOME")) / "com.scrivlet.desktop" /
                        "copilot-artifacts" / "a.txt")
                           .string();
  CommandResult none = call("copilot_attach", {{"paths", {staged}}});
  EXPECT_EQ(none.value["ok"], false);
  std::string text = none.value["result"];
  // The time waited is not fixed, so only the text before it is compared.
  EXPECT_TRUE(text.starts_with("no file input on the page after waiting ")) << text;
  // Both selectors count their match, although the id 0 makes it unusable; the counts show that
  // the queries did return something.
  EXPECT_NE(
      text.find("`input[type=file]#upload-file-button` matched 1; `input[type=file]` matched 1"),
      std::string::npos)
      << text;
  EXPECT_TRUE(pane->calls_of("DOM.setFileInputFiles").empty());
}

TEST_F(PaneFixture, CaptureImageWritesWhatThePageHandsOverAndFailsWithTheWrite) {
  pane->open_ = true;
  // The first eight bytes are the PNG signature. The page's record names no type, so image/png and
  // the .png ending in the answer have to come from the bytes.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  // The page starts the fetch, then reports it done with the bytes and no type of its own.
  pane->on_eval = [&](const std::string& script) {
    // The script that starts the capture is recognised by its name, and any other one is taken for
    // a poll.
    if (script.find("captureArtifact(") != std::string::npos)
      return std::optional<std::string>("\"started\"");
    json record = {{"state", "done"}, {"b64", base::base64_encode(png)}, {"src", "blob:x"}};
    // Dumped twice: once to turn the record into text, and again to make that text a JSON string,
    // the form in which a web view reports a string.
    return std::optional<std::string>(json(record.dump()).dump());
  };
  std::filesystem::path dir = pane::capture_dir();
  std::filesystem::create_directories(dir);

  // The id contains a space. The answer repeats it as given, while both file names have a hyphen
  // there: img-1.png as the name and answer-img-1.png on disk.
  CommandResult captured = call("copilot_capture_image", {{"id", "img 1"}});
  ASSERT_TRUE(captured.ok) << captured.value;
  std::string path = (dir / "answer-img-1.png").string();
  EXPECT_EQ(captured.value, json({{"id", "img 1"},
                                  {"source", "answer-image"},
                                  {"name", "img-1.png"},
                                  {"mime", "image/png"},
                                  {"size", png.size()},
                                  {"path", path},
                                  {"url", "blob:x"},
                                  {"state", "complete"},
                                  {"note", "read out of the answer, not downloaded"}}));
  std::ifstream written(path, std::ios::binary);
  // Read in binary mode and compared as a whole, since the signature itself contains line-end
  // characters.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), png);

  // A folder where the file would go: the write's own sentence fails the command.
  std::filesystem::create_directories(dir / "answer-img-2.png" / "inside");
  CommandResult blocked = call("copilot_capture_image", {{"id", "img-2"}});
  EXPECT_FALSE(blocked.ok);
  EXPECT_NE(blocked.value.get<std::string>().find("answer-img-2.png"), std::string::npos)
      << blocked.value;

  // A poll answer with no string "state" is a failure of its own name, not an empty one.
  for (const char* record : {"{}", "{\"state\":7}", "[1]"}) {
    pane->on_eval = [record](const std::string& script) {
      if (script.find("captureArtifact(") != std::string::npos)
        return std::optional<std::string>("\"started\"");
      return std::optional<std::string>(json(std::string(record)).dump());
    };
    CommandResult unknown = call("copilot_capture_image", {{"id", "img-3"}});
    // A capture that fails on the page is still a successful command with the failure in "state",
    // unlike the blocked write above, which fails the command itself.
    ASSERT_TRUE(unknown.ok) << unknown.value;
    EXPECT_EQ(unknown.value["state"], "failed: unknown") << record;
  }
}

TEST_F(PaneFixture, NavigateRefusesAddressesTheEngineWouldReadAsAnotherHost) {
  pane->open_ = true;
  // Browsers treat a backslash in an https address as a slash and drop a tab. In the first address
  // that makes evil.example the host, where a stricter reading finds the allowed host after the @.
  // The last address has the right host but is refused for its user name.
  for (const char* url :
       {"https://evil.example\\@m365.cloud.microsoft/chat",
        "https://evil.example\\.m365.cloud.microsoft/chat", "https://m365.cloud.microsoft\t/chat",
        "https://u@m365.cloud.microsoft/"}) {
    CommandResult refused = call("copilot_navigate", {{"url", url}});
    // The sentence quotes the address just as it was given, with backslash or tab.
    EXPECT_EQ(refused.value, "refusing to point the Copilot pane at " + std::string(url) +
                                 ": an address with a backslash, a space, a control character or "
                                 "a user name is not allowed");
  }
  EXPECT_TRUE(pane->calls_of("navigate").empty());
}

TEST_F(PaneFixture, NothingIsTypedAttachedOrSentToAPageOfAnotherHost) {
  pane->open_ = true;
  // The pane stays open and only the reported address changes, so the refusals below are due to
  // the host alone.
  pane->show("https://evil.example/chat");
  // The path lies in the folder for captures, so the refusal is not the one about files outside
  // the workspace. The test writes no file there.
  std::string staged = (pane::capture_dir() / "a.txt").string();
  const std::string refusal =
      "the Copilot pane shows evil.example, not m365.cloud.microsoft: nothing is sent to it";
  EXPECT_EQ(call("copilot_attach", {{"paths", {staged}}}).value, refusal);
  EXPECT_EQ(call("copilot_type", {{"text", "hello"}}).value, refusal);
  EXPECT_EQ(call("copilot_submit").value, refusal);
  EXPECT_EQ(call("copilot_submit_click").value, refusal);
  // Not even a question about the page's state was sent: the host is checked before the page is
  // evaluated.
  EXPECT_TRUE(pane->calls().empty());
}

TEST_F(PaneFixture, CaptureArmWithThePaneClosedIsUnavailable) {
  CommandResult armed = call("copilot_capture_arm");
  // A closed pane is no error for this command: it succeeds, says that nothing is armed and gives
  // the reason in "note". The folder is reported all the same.
  ASSERT_TRUE(armed.ok) << armed.value;
  EXPECT_EQ(armed.value["armed"], false);
  EXPECT_EQ(armed.value["route"], "unavailable");
  EXPECT_EQ(armed.value["note"], "the Copilot pane is not open");
  EXPECT_EQ(armed.value["dir"], pane::capture_dir().string());
  EXPECT_TRUE(pane->calls().empty());
}

TEST_F(PaneFixture, StagingTakesFilesOfTheOpenWorkspaceOnly) {
  // Inside qor the name testing finds qor::testing first, which is why the fixture above writes
  // ::testing for the test framework.
  testing::TempTree tree;
  tree.write("ws/notes.md", "x");
  tree.write("other/notes.md", "y");
  // The file exists under this root, so the refusals below cannot come from a missing file.
  json args = {{"root", (tree.path() / "other").string()}, {"rel", "notes.md"}};
  // No folder open: nothing is staged.
  EXPECT_EQ(call("copilot_stage_upload", args).value,
            "notes.md is not a path inside the workspace");
  app.states.emplace<WorkspaceState>();
  // ws is now the open workspace, but the arguments still name the folder beside it. A root sent
  // by the caller has to agree with the open one and cannot replace it.
  app.states.find<WorkspaceState>()->set_root((tree.path() / "ws").string());
  EXPECT_EQ(call("copilot_stage_upload", args).value,
            "notes.md is not a path inside the workspace");
  args["root"] = (tree.path() / "ws").string();
  CommandResult staged = call("copilot_stage_upload", args);
  ASSERT_TRUE(staged.ok) << staged.value;
  EXPECT_EQ(staged.value["rel"], "notes.md");
}

}  // namespace
}  // namespace qor::shell
