// The bridge and the DevTools layer in the real engine: the pane's own WebKitWebView in a window
// under the test display, loading small pages from a temporary folder with the bridge at document
// start. Layout matters here (the finders' visibility tests), which is why no DOM emulation will
// do.

#include "engine/engine_fixture.h"

namespace qor::shell::engine {
namespace {

// The bridge starts before the document has a body, so its watch for changes must also cover a
// body added later. The test proves this by changing the body and comparing the clock before and
// after.
TEST_F(Engine, InstallsOnceAndTheQuietClockMovesBeforeABodyExisted) {
  load(std::string("<html><body>") + kComposer + "</body></html>");
  EXPECT_EQ(op("probe()"), "ready");
  EXPECT_EQ(eval("window.__QOR__ === undefined"), "true");
  // Running the script again in the same document keeps the first installation.
  EXPECT_EQ(
      eval("(() => { const first = window.__qorCopilot; " + std::string(copilot_bridge_source()) +
           "\n; return first === window.__qorCopilot; })()"),
      "true");
  double before = json::parse(eval("window.__qorQuiet.at")).get<double>();
  // The first wait lets time pass so the two readings can differ; the second gives the page time
  // to report the change.
  wait_ms(30);
  // The closing 0 makes the script's result a plain number instead of a DOM element.
  eval("document.body.appendChild(document.createElement('p')).textContent = 'x'; 0");
  wait_ms(10);
  double after = json::parse(eval("window.__qorQuiet.at")).get<double>();
  EXPECT_GT(after, before);
}

TEST_F(Engine, FindersTableCases) {
  // The page mixes near misses with real matches: a second text box, a Send button without size,
  // two Dismiss buttons of which one counts as a notice, and three attachment elements.
  load(std::string("<html><body>") + kComposer +
       "<div id='second' role='textbox' contenteditable='true' style='width:300px;height:30px'>"
       "</div>"
       "<button aria-label='Send' style='width:0;height:0;padding:0;border:0'></button>"
       "<button aria-label='Dismiss upload message'>x</button><button aria-label='Dismiss "
       "it'>y</button>"
       "<div data-testid='attachment-a'>a</div><div data-testid='attachment-b'>b</div>"
       "<div class='attachment-chip' role='listitem' data-testid='attachment-c'>c</div>"
       "</body></html>");
  // Several selectors match: the table's first usable row wins, its last element in the document.
  EXPECT_EQ(op("focus()"), "ok");
  EXPECT_EQ(eval("document.activeElement.id"), "\"m365-chat-editor-target-element\"");
  // An empty composer rests ready; with text, a zero-size Send button is not shown, and the
  // bridge refuses to press blind.
  EXPECT_EQ(op("ready()"), "ready");
  EXPECT_EQ(op("insert('typed')"), "ok");
  EXPECT_EQ(op("composerChars()"), 5);
  EXPECT_EQ(op("ready()"), "no-control");
  EXPECT_EQ(op("clearComposer()"), "ok");
  EXPECT_EQ(op("composerChars()"), 0);
  EXPECT_EQ(op("notices()"), 1);
  json uploads = op("uploads()");
  // The third chip also has a fitting class and role, yet each element is counted once, under the
  // one selector reported below.
  EXPECT_EQ(uploads["chips"], 3);
  EXPECT_EQ(uploads["chipSelector"], "[data-testid*=\"attachment\" i]");
  EXPECT_EQ(uploads["uploadsSeen"], 0);
  // -1 stands for "none": no upload has started, and the page has no file input.
  EXPECT_EQ(uploads["sinceUploadStart"], -1);
  EXPECT_EQ(uploads["input"], -1);
  EXPECT_EQ(op("acceptTypes()"), "no-input");
  // An exact count, so it has to be updated together with the selectors that diagnostics()
  // reports.
  EXPECT_EQ(op("diagnostics()")["selectors"].size(), 32u);
}

TEST_F(Engine, RequestsAreCountedAndThreadIdsRead) {
  // The page is stored under a path shaped like a conversation address. thread() takes the id from
  // there and answers it in lower case.
  load(std::string("<html><body>") + kComposer + "</body></html>",
       "chat/conversation/ABCDEF01-2345-6789-ABCD-EF0123456789/index.html");
  // thread() answers JSON text.
  json inner = json::parse(op("thread()").get<std::string>());
  EXPECT_EQ(inner["id"], "abcdef01-2345-6789-abcd-ef0123456789");
  // The data: address loads, while the loopback port is expected to refuse, so exactly one of the
  // two requests fails. Both finish later, so the failures are read only once nothing is in
  // flight.
  eval("fetch('data:,x').then(() => {}); fetch('http://127.0.0.1:9/').catch(() => {}); 0");
  ASSERT_TRUE(spin_until([&] { return eval("window.__qorNet.inflight") == "0"; }));
  EXPECT_EQ(eval("window.__qorNet.failures"), "1");
  EXPECT_EQ(eval("window.__qorNet.uploads"), "0");
  // A FormData body is what makes this request an upload. The count is read without waiting, so it
  // must rise when the request is made, not when it ends.
  eval("fetch('data:,y', {method: 'POST', body: new FormData()}).catch(() => {}); 0");
  EXPECT_EQ(eval("window.__qorNet.uploads"), "1");
}

TEST_F(Engine, ResponseReadsTheLastCopilotTurnAsMarkdown) {
  // One question and one answer using each kind of markup the conversion handles here: heading,
  // emphasis, inline code, list, table and code block.
  load(std::string("<html><body><div role='feed' aria-label='Chat conversation'>"
                   "<div role='article'><h6>You said:</h6>question</div>"
                   "<div role='article'><h6>Copilot said:</h6><div data-testid='markdown-reply'>"
                   "<h3>Title</h3><p>Some <strong>bold</strong> and <code>x</code>.</p>"
                   "<ol><li>one</li><li>two</li></ol>"
                   "<table><tr><th>a</th><th>b</th></tr><tr><td>1</td><td>2</td></tr></table>"
                   "<pre><code class='language-py'>print(1)\n</code></pre></div>"
                   "<button data-testid='CopyButtonTestId'>Copy</button></div></div>") +
       kComposer + "</body></html>");
  json response = op("response()");
  EXPECT_EQ(response["via"], "markdown-reply");
  // The "Copilot said:" heading and the Copy button stay out of the text, and the class
  // language-py becomes the tag of the code fence.
  EXPECT_EQ(response["text"],
            "### Title\n\nSome **bold** and `x`.\n\n1. one\n2. two\n\n| a | b |\n| --- | --- |\n"
            "| 1 | 2 |\n\n```py\nprint(1)\n```");
  EXPECT_EQ(op("answerCount()"), 1);
  // The page has a single answer; the same call gives a different verdict only because its second
  // argument differs.
  EXPECT_EQ(op("settled(0, 2)"), "settled-unanchored");
  EXPECT_EQ(op("settled(0, 1)"), "settled");
}

TEST_F(Engine, ResponseRoutesTableCases) {
  struct Case {
    const char* feed;
    json expected;  // the members of the response record checked
  };
  // In order: a question after the last answer means no response yet, even with an older reply
  // present; an empty Progress block does not hide the real body; the "Reasoned for" line is
  // dropped; an image alone is an answer with empty text; an empty article is still an answer; an
  // empty feed is none.
  const Case cases[] = {
      {"<div role='article'><h6>Copilot said:</h6><div data-testid='markdown-reply'>old</div></div>"
       "<div role='article'><h6>You said:</h6>next question</div>",
       {{"state", "no-response"}}},
      {"<div role='article'><h6>Copilot said:</h6><div "
       "data-testid='markdown-reply'><p>body</p></div>"
       "<div data-testid='markdown-reply' data-message-type='Progress'></div></div>",
       {{"state", "ok"}, {"text", "body"}, {"via", "markdown-reply"}}},
      {"<div role='article'><h6>Copilot said:</h6><p>Reasoned for 3 seconds</p><p>the "
       "point</p></div>",
       {{"state", "ok"}, {"text", "the point"}, {"via", "article"}}},
      {"<div role='article'><h6>Copilot said:</h6><img src='data:,x'></div>",
       {{"state", "ok"}, {"text", ""}, {"via", "article-image"}, {"images", 1}}},
      {"<div role='article'><h6>Copilot said:</h6></div>",
       {{"state", "ok"}, {"via", "article-empty"}, {"images", 0}}},
      {"", {{"state", "no-response"}}},
  };
  for (const Case& c : cases) {
    load(std::string("<html><body><div role='feed' aria-label='Chat conversation'>") + c.feed +
         "</div></body></html>");
    json got = op("response()");
    // Only the listed members are compared. A member absent from the record reads as null and
    // fails the check, and the message prints the page and the whole record.
    for (const auto& [key, value] : c.expected.items()) {
      EXPECT_EQ(got[key], value) << c.feed << " " << got.dump();
    }
    // Each case gets a fresh page, so nothing the bridge remembers carries over to the next.
    close();
  }
}

TEST_F(Engine, DevtoolsLayerMethods) {
  load(std::string("<html><body>") + kComposer +
       "<input type='file' id='upload-file-button'><input type='file'></body></html>");
  copilot::DevtoolsReply document = cdp("DOM.getDocument", {{"depth", 0}});
  // The root is always node 1 here, and the queries below rely on that number.
  EXPECT_EQ(document.text, "{\"root\":{\"nodeId\":1}}");
  copilot::DevtoolsReply inputs =
      cdp("DOM.querySelectorAll", {{"nodeId", 1}, {"selector", "input[type=file]"}});
  json ids = json::parse(inputs.text)["nodeIds"];
  // ASSERT, because ids[0] is used for the rest of the test.
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], 0);
  EXPECT_EQ(cdp("DOM.querySelectorAll", {{"nodeId", 1}, {"selector", "input[type=file]"}}).text,
            inputs.text)
      << "the same nodes keep their ids";
  EXPECT_EQ(cdp("Network.getAllCookies", json::object()).text,
            "unsupported DevTools method: Network.getAllCookies");
  copilot::DevtoolsReply thrown = cdp("Runtime.evaluate", {{"expression", "nope()"}});
  // A script that throws is reported inside the reply as exceptionDetails, so a caller has to look
  // at the text.
  EXPECT_NE(thrown.text.find("exceptionDetails"), std::string::npos) << thrown.text;

  // Only files the attach rules allow reach the page.
  copilot::DevtoolsReply outside =
      cdp("DOM.setFileInputFiles", {{"nodeId", ids[0]}, {"files", {"/etc/hostname"}}});
  EXPECT_FALSE(outside.ok);
  EXPECT_NE(outside.text.find("refusing to send a file from outside the workspace"),
            std::string::npos);
  tree.write("notes.txt", "hello");
  std::string file = (tree.path() / "notes.txt").string();
  copilot::DevtoolsReply set =
      cdp("DOM.setFileInputFiles", {{"nodeId", ids[0]}, {"files", {file}}});
  EXPECT_TRUE(set.ok) << set.text;
  // The page may see the chosen file only after the reply has come back, so the check is repeated
  // until it does.
  ASSERT_TRUE(spin_until(
      [&] { return eval("document.getElementById('upload-file-button').files.length") == "1"; }));
  EXPECT_EQ(eval("document.getElementById('upload-file-button').files[0].name"), "\"notes.txt\"");

  // Typing and key events land in the composer as the keyboard would, trusted.
  eval(
      "window.keys = []; document.addEventListener('keydown', (e) => "
      "window.keys.push(e.key + ':' + e.isTrusted), true); 0");
  // Text and keys go to whatever has the focus, so the composer must be focused first.
  EXPECT_EQ(op("focus()"), "ok");
  EXPECT_TRUE(cdp("Emulation.setFocusEmulationEnabled", {{"enabled", true}}).ok);
  EXPECT_TRUE(cdp("Input.insertText", {{"text", "typed"}}).ok);
  EXPECT_EQ(op("composerChars()"), 5);
  EXPECT_TRUE(cdp("Input.dispatchKeyEvent", {{"type", "rawKeyDown"}, {"key", "Enter"}}).ok);
  ASSERT_TRUE(spin_until([&] { return eval("window.keys.length") != "0"; }));
  // Enter is the first key recorded, which also shows that the inserted text produced no keydown
  // events.
  EXPECT_EQ(eval("window.keys[0]"), "\"Enter:true\"");
  copilot::DevtoolsReply shot = cdp("Page.captureScreenshot", {{"format", "png"}});
  EXPECT_TRUE(shot.ok) << shot.text;
}

}  // namespace
}  // namespace qor::shell::engine

// The order matters: the folders are set before gtk_init because GLib remembers them after first
// use, and gtk_init removes its own arguments before GoogleTest reads the rest.
int main(int argc, char** argv) {
  // The engine keeps caches and data under the home folder: a fresh one, never the real one.
  static qor::testing::TempTree home;
  // `home` is static, so the folder lasts until the process shuts down, after the last test has
  // finished with the engine.
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  std::filesystem::create_directories(home.path() / "cache");
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
