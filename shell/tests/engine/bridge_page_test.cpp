// The bridge's completion, thread, sign-in, picker, health-report and artifact rules in the real
// engine, on pages handed to it as markup at addresses of the stand-in hosts.

#include "engine/engine_fixture.h"
#include "http_stand_in.h"

namespace qor::shell::engine {
namespace {

// The id is in lower case here, and ThreadStateTable first asks for it in upper case and expects
// it to be recognised; changing the case of either one removes that check.
constexpr const char* kConversation =
    "https://copilot.test/chat/conversation/abcdef01-2345-6789-abcd-ef0123456789";

// The monitor's counters live on the page in `window.__qorNet`: `inflight`, `failures`, `uploads`
// and the start times in `open`. The test drives real requests and reads them back. Nothing resets
// the counters between requests on one page, so the first half compares running totals and depends
// on its order.
TEST_F(Engine, RequestMonitorCountsFailuresByStatusAndAgesOpenRequests) {
  show("<html><body></body></html>");
  // An XMLHttpRequest ends well exactly when its status is above 0 and below 400, whatever its
  // headers say about the body.
  struct Xhr {
    const char* status;  // the status the request reports at loadend; null: the real one
    // What this one request adds to the running total, not the total itself.
    int failures;
  };
  // The expected totals after the rows are 0, 0, 1, 2 and 3: 399 is the last status that passes,
  // 400 the first that fails, and 0 fails although it is below 400.
  const Xhr cases[] = {{nullptr, 0}, {"399", 0}, {"400", 1}, {"503", 1}, {"0", 1}};
  int failures = 0;
  for (const Xhr& c : cases) {
    // A property defined on the object itself hides the status accessor of its prototype, so the
    // monitor reads the faked number while the request still really loads a data address and needs
    // no server.
    std::string fake =
        c.status ? "Object.defineProperty(x, 'status', {get: () => " + std::string(c.status) + "});"
                 : "";
    // `open` has to come before `setRequestHeader`, which throws on an unopened request. The
    // header claims a multipart body while the body is plain text, which is what the upload check
    // after the loop relies on.
    eval("(() => { const x = new XMLHttpRequest(); x.open('GET', 'data:,ok'); " + fake +
         "x.setRequestHeader('content-type', 'multipart/form-data'); x.send('text'); })(); 0");
    failures += c.failures;
    // The request ends after the script has returned, so the total means nothing until `inflight`
    // is back to 0.
    ASSERT_TRUE(spin_until([&] { return eval("window.__qorNet.inflight") == "0"; }));
    EXPECT_EQ(eval("window.__qorNet.failures"), std::to_string(failures)) << c.status;
  }
  EXPECT_EQ(eval("window.__qorNet.uploads"), "0") << "a text body is no upload";
  // A fetch answered with an error status succeeded; a rejected one failed and still rejects.
  eval(
      "window.seen = ''; fetch('http://127.0.0.1:9/').catch((e) => { window.seen = 'rejected'; }); "
      "0");
  // Results come back as JSON text, so a string carries its own quotes while a number such as `0`
  // does not.
  ASSERT_TRUE(spin_until([&] { return eval("window.seen") == "\"rejected\""; }));
  // The loop left three failures, so the rejected fetch makes four.
  EXPECT_EQ(eval("window.__qorNet.failures"), std::to_string(failures + 1));
  // The two posts pass their headers in different ways, here as a `Headers` object in the options
  // and next inside a `Request`. The JSON type must not count as an upload, so the expected total
  // of one can only come from the second.
  eval(
      "fetch('data:,x', {method: 'POST', body: '{}', headers: new Headers({'content-type': "
      "'application/json'})}); 0");
  eval(
      "fetch(new Request('data:,y', {method: 'POST', body: 'b', headers: {'content-type': "
      "'application/octet-stream'}})); 0");
  EXPECT_EQ(eval("window.__qorNet.uploads"), "1") << "only the octet-stream request";
  // Both requests must be finished before the page is replaced and a new state is read.
  ASSERT_TRUE(spin_until([&] { return eval("window.__qorNet.inflight") == "0"; }));

  // A request open for longer than the fresh window no longer reads as loading.
  show(std::string("<html><body>") + kComposer + "</body></html>");
  // Quiet is set first so that the open request planted below is the one thing that can change the
  // answer.
  quiet_for(2000);
  EXPECT_EQ(op("threadState('', 100)"), "ready");
  // Start times are planted by hand instead of waiting. An age of 9000 ms still reads as loading
  // and 10001 ms does not, so the fresh window ends between them; both writes use key 900 and so
  // age the same entry.
  eval("window.__qorNet.open[900] = Date.now() - 9000; 0");
  EXPECT_EQ(op("threadState('', 100)"), "loading");
  eval("window.__qorNet.open[900] = Date.now() - 10001; 0");
  EXPECT_EQ(op("threadState('', 100)"), "ready");
}

// The request monitor on statuses a server really answers, both ways of asking: an
// XMLHttpRequest fails from 400 on or when nothing answers; a fetch fails only when it rejects.
TEST_F(Engine, RequestMonitorTakesAnsweredStatusesByTheirKind) {
  using osprine_adapter::testing::Connection;
  using osprine_adapter::testing::HttpSeen;
  // The status is the last path segment: `/status/404` is answered with 404. A request whose path
  // does not end in a number would make `std::stoi` throw.
  osprine_adapter::testing::HttpStandIn server([](const HttpSeen& request, Connection& c) {
    c.reply(std::stoi(request.target.substr(request.target.rfind('/') + 1)), "Status", "", "");
  });
  // The stand-in is the app's host here.
  app_host = "127.0.0.1";
  app_scheme = "http";
  // Showing the page at the server's own address makes the relative addresses in the table resolve
  // to it and keeps the requests same-origin, so no cross-origin rule turns an answered status
  // into a rejection.
  show("<html><body></body></html>", server.url() + "/chat");
  struct Case {
    std::string url;
    bool xhr_fails;
    bool fetch_fails;
  };
  // The two columns part at 400: from there on an XMLHttpRequest counts as failed while an
  // answered fetch does not. The last address is absolute and goes to a port where nothing is
  // expected to answer, so both kinds fail.
  const Case cases[] = {
      {"/status/200", false, false}, {"/status/204", false, false},
      {"/status/399", false, false}, {"/status/400", true, false},
      {"/status/404", true, false},  {"/status/500", true, false},
      {"/status/503", true, false},  {"http://127.0.0.1:9/status/200", true, true},
  };
  // The counter keeps growing over the table, so each request is judged by the difference before
  // and after it.
  auto failures = [&] { return std::stoi(eval("window.__qorNet.failures")); };
  auto settle = [&] { return spin_until([&] { return eval("window.__qorNet.inflight") == "0"; }); };
  for (const Case& c : cases) {
    int before = failures();
    eval("(() => { const x = new XMLHttpRequest(); x.open('GET', " + json(c.url).dump() +
         "); x.send(); })(); 0");
    // Going on with a request still open would credit its failure to the next one.
    ASSERT_TRUE(settle()) << c.url;
    EXPECT_EQ(failures() - before, c.xhr_fails ? 1 : 0) << "XMLHttpRequest " << c.url;
    // Read again so that a failure of the XMLHttpRequest above is not counted for the fetch.
    before = failures();
    // The page swallows the rejection here, and the monitor must count it all the same.
    eval("fetch(" + json(c.url).dump() + ").catch(() => undefined); 0");
    ASSERT_TRUE(settle()) << c.url;
    EXPECT_EQ(failures() - before, c.fetch_fails ? 1 : 0) << "fetch " << c.url;
  }
  // Seven statuses, each asked for by XMLHttpRequest and by fetch, make 14; the address on port 9
  // never reaches this server.
  EXPECT_EQ(server.seen().size(), 14u) << "each answered status asked for twice";
}

TEST_F(Engine, SettledTable) {
  show(std::string("<html><body>") + kComposer + "</body></html>");
  std::string copies;
  struct Case {
    // `controls` is how many copy buttons the page gets, and `quiet_ms` how long it is made to
    // look unchanged.
    int controls, quiet_ms;
    const char* call;
    const char* state;
  };
  // The arguments are the quiet time needed and the number of copy controls expected. With 2 of 3
  // controls, 1000 ms of quiet is still `settling`, but 36000 ms gives up on the third and answers
  // `settled-unanchored`. Without arguments 800 ms is too short and 1000 ms enough, so the default
  // lies between them.
  const Case cases[] = {
      {2, 1000, "settled(900, 3)", "settling"}, {2, 36000, "settled(900, 3)", "settled-unanchored"},
      {3, 1000, "settled(900, 3)", "settled"},  {0, 500, "settled(900, 0)", "settling"},
      {0, 0, "settled(0, 0)", "settled"},       {0, 1000, "settled()", "settled"},
      {0, 800, "settled()", "settling"},
  };
  for (const Case& c : cases) {
    std::string page = kComposer;
    for (int i = 0; i < c.controls; ++i)
      page += "<button data-testid='CopyButtonTestId'>C</button>";
    body(page);
    // Comes after the page is filled, because a change to the page starts the quiet time over.
    quiet_for(c.quiet_ms);
    EXPECT_EQ(op(c.call), c.state)
        << c.call << " with " << c.controls << " controls, quiet " << c.quiet_ms;
  }
  // The stop control on screen is busy whatever the clock says.
  body(std::string(kComposer) + "<button aria-label='Stop generating'>Stop</button>");
  // The same call, `settled(0, 0)`, answered `settled` in the table without any quiet at all, so
  // `busy` here comes from the stop control alone.
  quiet_for(60000);
  EXPECT_EQ(op("settled(0, 0)"), "busy");
  // `progress()` returns its report as a string of JSON. Both sides are parsed, so key order and
  // spacing do not matter. With no answer on the page `reply` is -1, which keeps it apart from an
  // empty answer of length 0.
  EXPECT_EQ(json::parse(op("progress()").get<std::string>()),
            json::parse(R"({"answers":0,"composer":0,"reply":-1,"stop":1,"ready":"busy"})"));
  // Without the record of the last change there is no quiet time to measure, and the answer has to
  // be `unknown` rather than `settled`.
  eval("delete window.__qorQuiet; 0");
  body(kComposer);
  EXPECT_EQ(op("settled()"), "unknown");
}

// The steps build on each other: each look at the thread is compared with the one before, so the
// waits and the order of calls are part of the test. `growing` means the measurements moved,
// `settling` that they held but the page changed lately, and `ready` that both are at rest.
TEST_F(Engine, ThreadStateTable) {
  std::string feed =
      "<div role='feed' aria-label='Chat conversation' style='height:200px;overflow:auto'>"
      "<div role='article'><h6>You said:</h6>hello</div></div>";
  show(std::string("<html><body>") + kComposer + feed + "</body></html>", kConversation);
  quiet_for(2000);
  EXPECT_EQ(op("threadState('ABCDEF01-2345-6789-ABCD-EF0123456789', 100)"), "growing")
      << "the first look at a conversation measures it";
  // Longer than the 100 ms passed to `threadState`, so the unchanged measurements have stood long
  // enough at the second look.
  wait_ms(150);
  quiet_for(2000);
  EXPECT_EQ(op("threadState('abcdef01-2345-6789-abcd-ef0123456789', 100)"), "ready");
  // The id differs only in its first group. The answer carries the id the page is really on.
  EXPECT_EQ(op("threadState('11111111-2345-6789-abcd-ef0123456789', 100)"),
            "wrong-thread:abcdef01-2345-6789-abcd-ef0123456789");
  // New text arriving moves the tracker; a change the measurements cannot see still settles.
  eval("document.querySelector('[role=article]').append(' more'); 0");
  quiet_for(2000);
  // The page looks quiet for 2000 ms, yet the longer text alone is enough for `growing`.
  EXPECT_EQ(op("threadState('', 100)"), "growing");
  // Lets the new measurements stand past 100 ms, so that the next look is not `growing` for the
  // old reason.
  wait_ms(150);
  // (before the transcript: the engine's rendered text of a block depends on what follows it)
  eval("document.body.prepend(document.createElement('i')); 0");
  EXPECT_EQ(op("threadState('', 100)"), "settling");
  quiet_for(2000);
  EXPECT_EQ(op("threadState('', 100)"), "ready");
  // A transcript taller than its box is scrolled to its end on every look.
  eval("document.querySelector('[role=article]').style.height = '2000px'; 0");
  // Called for its side effect: an article of 2000 px in a box of 200 px leaves about 1800 px to
  // scroll, and the check below asks for more than 1000.
  op("threadState('', 100)");
  EXPECT_GT(std::stoi(eval("document.querySelector('[role=feed]').scrollTop")), 1000);

  // A saved conversation without a transcript is still loading; a new one rests ready.
  body(kComposer);
  quiet_for(2000);
  // Quiet and a composer are both there; what holds it back is being asked for a saved id while no
  // transcript is shown.
  EXPECT_EQ(op("threadState('abcdef01-2345-6789-abcd-ef0123456789', 100)"), "loading");
  show(std::string("<html><body>") + kComposer + "</body></html>");
  quiet_for(2000);
  // With a hold time of 0 the first look is enough, with no wait in between.
  EXPECT_EQ(op("threadState('', 0)"), "ready");
  // The address has no conversation id, so the part after the colon is `none`.
  EXPECT_EQ(op("threadState('abcdef01-2345-6789-abcd-ef0123456789')"), "wrong-thread:none");
  body("");
  EXPECT_EQ(op("threadState('', 100)"), "loading") << "no composer yet";
  EXPECT_EQ(json::parse(op("thread()").get<std::string>()),
            json::parse(R"({"id":"","url":"https://copilot.test/chat","title":"","answers":0})"));
  EXPECT_EQ(op("touchedWithin(1500)"), "no");
  // An argument that is not a number must answer `no`, not throw or count as an unlimited window.
  EXPECT_EQ(op("touchedWithin('x')"), "no");
}

TEST_F(Engine, SignedInTable) {
  // The pane reaches no hosts but the app's and the sign-in hosts, so the table's other hosts
  // are given as sign-in hosts; a page there answers the same as on a foreign host.
  signin_hosts = {"login.test", "signin.test", "other.test", "elsewhere.test"};
  struct Case {
    const char* address;
    const char* page;
    // Written to the page as a load time in the past, so no row has to wait.
    int age_ms;  // how old the document is made to look
    const char* answer;
  };
  // The same redirect page is `unknown` when new and `no` after 16000 ms, because a sign-in host
  // that stays up is a sign of being signed out. Age does not count on the app's host, where a
  // page still loading after 60000 ms stays `unknown`. A hidden password field proves nothing, and
  // a composer counts on the app's host but not elsewhere.
  const Case cases[] = {
      {"https://login.test/oauth", "<input type='password'>", 0, "no"},
      {"https://login.test/oauth", "<input type='password' style='display:none'>", 0, "unknown"},
      {"https://login.test/oauth", "<p>redirecting</p>", 0, "unknown"},
      {"https://login.test/oauth", "<p>redirecting</p>", 16000, "no"},
      {"https://eu.signin.test/", "<div id='tilesHolder'>pick an account</div>", 0, "no"},
      {"https://login.other.test/", "<p>any login. host</p>", 16000, "no"},
      {"https://copilot.test/chat", "<button aria-label='Account manager for Ada'>A</button>", 0,
       "yes"},
      {"https://copilot.test/chat", kComposer, 0, "yes"},
      {"https://copilot.test/chat", "<p>loading</p>", 60000, "unknown"},
      {"https://elsewhere.test/chat", kComposer, 0, "unknown"},
  };
  for (const Case& c : cases) {
    show(std::string("<html><body>") + c.page + "</body></html>", c.address);
    // Must follow `show`, since it overrides the load time of the page now on screen; `signedIn()`
    // then measures the age from it.
    eval("window.__qorLoadedAt = Date.now() - " + std::to_string(c.age_ms) + "; 0");
    EXPECT_EQ(op("signedIn()"), c.answer) << c.address << " " << c.page;
  }
}

// The picker renders its entries only while open; choosing a vendor opens its submenu.
constexpr const char* kPicker = R"(<button id='gptModeSwitcher'>Auto</button><div id='menu'></div>
<script>
const entry = (role, label, hint, checked) =>
  `<div role='${role}' aria-checked='${checked}'><div>${label}</div><div>${hint}</div></div>`;
const menu = document.getElementById('menu');
document.getElementById('gptModeSwitcher').onclick = () => {
  menu.innerHTML = entry('menuitemradio', 'Auto', 'Decides for you', true) +
    entry('menuitemradio', 'Quick response', '', false) +
    entry('menuitem', 'GPT / OpenAI', '', false) + entry('menuitem', 'Claude', 'Anthropic', false);
  menu.lastChild.onclick = () => {
    menu.insertAdjacentHTML('beforeend', entry('menuitemradio', 'Sonnet', '', false) +
      entry('menuitemradio', 'Opus', '', false));
    [...menu.querySelectorAll('[role=menuitemradio]')].slice(-1)[0].onclick = () => {
      document.getElementById('gptModeSwitcher').textContent = 'Claude Opus';
      menu.innerHTML = '';
    };
  };
};
</script>)";

TEST_F(Engine, ModelPickerOperations) {
  show(std::string("<html><body>") + kPicker + "</body></html>");
  EXPECT_EQ(op("modelOptions()"), json::array()) << "closed, the picker lists nothing";
  json report = op("diagnostics()");
  // The report has many rows; those used for the menu must match nothing while it is closed, since
  // the page holds no entries until the switcher is clicked.
  for (const json& row : report["selectors"]) {
    if (row["use"] == "menu") {
      EXPECT_EQ(row["matches"], 0) << row.dump();
    }
  }
  EXPECT_EQ(op("model()"), "Auto");
  EXPECT_EQ(op("openModelMenu()"), "opened");
  json top = op("modelOptions()");
  // Stops here on a wrong count, because the checks below index the entries by position.
  ASSERT_EQ(top.size(), 4u);
  EXPECT_EQ(top[0], json::parse(R"({"label":"Auto","hint":"Decides for you","kind":"effort",
                                    "checked":true})"));
  // The kind follows the role: a `menuitemradio` such as Auto is `effort`, and a plain `menuitem`
  // such as Claude is `submenu`.
  EXPECT_EQ(top[3]["kind"], "submenu");
  EXPECT_EQ(top[3]["hint"], "Anthropic");
  EXPECT_EQ(op("chooseModel('')"), "no-label");
  // The open menu has an entry `Claude`, but a longer text that merely starts with it must not
  // select it.
  EXPECT_EQ(op("chooseModel('Claude O')"), "no-match");
  // Blanks around the label and its letter case are ignored. The click runs the handler that adds
  // Sonnet and Opus, which is why the next listing has 4 + 2 = 6 entries.
  EXPECT_EQ(op("chooseModel('  claude ')"), "clicked");
  json opened = op("modelOptions()");
  ASSERT_EQ(opened.size(), 6u);
  EXPECT_EQ(opened[4]["label"], "Sonnet");
  EXPECT_EQ(opened[5]["kind"], "effort");
  // The handler of the last entry renames the switcher and empties the menu, so the next check of
  // `model()` shows that the click reached the right entry.
  EXPECT_EQ(op("chooseModel('OPUS')"), "clicked");
  EXPECT_EQ(op("model()"), "Claude Opus");
  body("");
  EXPECT_EQ(op("openModelMenu()"), "no-selector");
  EXPECT_EQ(op("model()"), "no-selector");
}

TEST_F(Engine, DiagnosticsReportsSelectorsAndNoConversationContent) {
  show(std::string("<html><body>") + kComposer +
           "<div role='article'><h6>Copilot said:</h6><div data-testid='markdown-reply'>"
           "<p>the secret answer text</p></div></div>"
           "<input type='file' id='upload-file-button' accept='.txt' style='display:none'>"
           "</body></html>",
       "https://copilot.test/chat/conversation/x?q=private#frag");
  // The five characters of `draft` are what `composerChars` reports below; the text itself must
  // not appear.
  eval("document.getElementById('m365-chat-editor-target-element').textContent = 'draft'; 0");
  json report = op("diagnostics()");
  EXPECT_EQ(report["bridge"], true);
  // The address was shown with a query and a fragment, and both are gone from the report.
  EXPECT_EQ(report["url"], "https://copilot.test/chat/conversation/x");
  EXPECT_EQ(report["probe"], "ready");
  EXPECT_EQ(report["composerChars"], 5);
  EXPECT_EQ(report["accept"], ".txt");
  // `the secret answer text` has 22 characters; the length is reported in place of the text.
  EXPECT_EQ(report["response"], json::parse(R"({"state":"ok","length":22})"));
  EXPECT_EQ(report["uploads"]["input"], 0);
  // Searching the whole dumped report catches a leak under any key, also one added later.
  std::string dumped = report.dump();
  EXPECT_EQ(dumped.find("secret answer"), std::string::npos);
  EXPECT_EQ(dumped.find("draft"), std::string::npos);
  EXPECT_EQ(dumped.find("private"), std::string::npos);
  // The rows are picked by position below, 0 for the composer and 30 for the upload input, so a
  // selector added or moved in the list means adjusting this count and those indexes.
  ASSERT_EQ(report["selectors"].size(), 32u);
  json upload = report["selectors"][30];
  EXPECT_EQ(upload["selector"], "input[type=file]#upload-file-button");
  EXPECT_EQ(upload["matches"], 1);
  EXPECT_EQ(upload["usable"], 1) << "the upload row counts every match";
  json composer = report["selectors"][0];
  EXPECT_EQ(composer["usable"], 1);
  EXPECT_EQ(composer["error"], "");
  // An element still there but hidden: matched, not usable.
  eval("document.getElementById('m365-chat-editor-target-element').style.display = 'none'; 0");
  report = op("diagnostics()");
  EXPECT_EQ(report["selectors"][0]["matches"], 1);
  EXPECT_EQ(report["selectors"][0]["usable"], 0);
  EXPECT_EQ(report["probe"], "no-composer");
}

// Images made in the page: an SVG of the given size as a blob (or as a data address).
std::string svg_script(const char* id, int w, int h, bool blob) {
  // Width and height are written into the SVG, so the loaded image reports them as its natural
  // size.
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(w) +
                    "\" height=\"" + std::to_string(h) + "\"/>";
  std::string src =
      blob ? "URL.createObjectURL(new Blob([" + json(svg).dump() + "], {type: 'image/svg+xml'}))"
           : "'data:image/svg+xml,' + encodeURIComponent(" + json(svg).dump() + ")";
  // Ends with a semicolon so that several of these can be joined into one script; the element must
  // already be on the page.
  return "document.getElementById('" + std::string(id) + "').src = " + src + ";";
}

// The markup mixes what must be listed with what must not. Left out are the question's image, the
// 20 px icon, the image in a citation, the file-type icon, the image boxed at 24 px, the second
// link to the same blob and the plain citation link. Five remain: three images, then two files.
TEST_F(Engine, ArtifactsOfTheLastAnswer) {
  show(
      "<html><body><div role='article'><h6>You said:</h6><img id='question' src='data:,q'></div>"
      "<div role='article'><h6>Copilot said:</h6><div data-testid='markdown-reply'>"
      "<img id='big' alt=''><img id='icon'><img id='badge' alt='chip'>"
      "<button data-testid='citation-1'><img id='cited' "
      "src='https://cdn.copilot.test/logo.png' width='200' height='200'></button>"
      "<img id='asset' src='https://cdn.copilot.test/item-types/docx.png' width='200' height='200'>"
      "<img id='boxed' style='width:24px;height:24px'><img id='unknown' style='width:0;height:0'>"
      "<a href='blob:https://copilot.test/0f0e-4d'>download it here</a>"
      "<a href='blob:https://copilot.test/0f0e-4d'>again</a>"
      "<a href='https://example.test/doc'>a citation</a>"
      "<a href='https://example.test/report.pdf' download=' report.pdf '>report</a>"
      "</div></div></body></html>");
  eval(svg_script("big", 512, 512, true) + svg_script("icon", 20, 20, false) +
       svg_script("badge", 512, 512, false) +
       "document.getElementById('boxed').src = 'data:image/svg+xml,' + "
       "encodeURIComponent('<svg xmlns=\"http://www.w3.org/2000/svg\"/>');"
       "document.getElementById('unknown').src = 'blob:https://copilot.test/never'; 0");
  // Images load after the script returns, and the listing depends on their sizes; without the wait
  // a 20 px icon would still have no known size.
  ASSERT_TRUE(spin_until([&] {
    return eval(
               "document.getElementById('big').complete && "
               "document.getElementById('icon').naturalWidth === 20") == "true";
  }));
  json listed = op("artifacts()");
  ASSERT_EQ(listed["state"], "ok") << listed.dump();
  json items = listed["items"];
  ASSERT_EQ(items.size(), 5u) << listed.dump();
  json big = items[0];
  // Images and files share one counter: three images are followed by `file4`, and after five
  // entries the second listing below starts at `img6`.
  EXPECT_EQ(big["id"], "img1");
  EXPECT_EQ(big["kind"], "image");
  EXPECT_EQ(big["scheme"], "blob");
  EXPECT_EQ(big["width"], 512);
  EXPECT_EQ(big["height"], 512);
  // The engine makes up the blob's identifier anew on each run, so the expected name is cut from
  // the address.
  std::string src = big["src"];
  EXPECT_EQ(big["name"], src.substr(src.rfind('/') + 1)) << "a blob is named by its identifier";
  EXPECT_EQ(items[1]["name"], "chip");
  EXPECT_EQ(items[1]["scheme"], "data");
  EXPECT_EQ(items[2]["name"], "never") << "no size known: listed, never read as too small";
  EXPECT_EQ(items[2]["width"], 0);
  EXPECT_EQ(items[3], json::parse(R"({"id":"file4","kind":"file",
      "src":"blob:https://copilot.test/0f0e-4d","scheme":"blob","name":"download it here",
      "width":0,"height":0})"));
  // The `download` attribute has blanks at both ends and is used as the name without them, in
  // preference to the link text.
  EXPECT_EQ(items[4]["name"], "report.pdf");
  EXPECT_EQ(items[4]["scheme"], "https");
  // Listing again registers new ids; the old ones stay readable.
  EXPECT_EQ(op("artifacts()")["items"][0]["id"], "img6");

  // Bytes are read one artifact at a time, never twice, and never past the channel's limit.
  EXPECT_EQ(op("capturedArtifact('img1')"), json({{"state", "unknown"}}));
  EXPECT_EQ(op("captureArtifact('nope')"), "no-such-artifact");
  // Starts the read and returns at once; the result is collected by polling `capturedArtifact`
  // with the same id.
  EXPECT_EQ(op("captureArtifact('img1')"), "running");
  ASSERT_TRUE(spin_until([&] { return op("capturedArtifact('img1')")["state"] != "running"; }));
  json done = op("capturedArtifact('img1')");
  EXPECT_EQ(done["state"], "done");
  EXPECT_EQ(done["mime"], "image/svg+xml");
  EXPECT_FALSE(done["b64"].get<std::string>().empty());
  // Asking for a finished artifact again answers `done` instead of starting a second read.
  EXPECT_EQ(op("captureArtifact('img1')"), "done");
  body("<div data-testid='markdown-reply'><a id='huge'>big</a><a id='mb'>mb</a></div>");
  eval(
      "document.getElementById('huge').href = URL.createObjectURL(new Blob([new "
      "Uint8Array(5 * 1024 * 1024)], {type: 'application/zip'}));"
      "document.getElementById('mb').href = URL.createObjectURL(new Blob([new "
      "Uint8Array(1024 * 1024)], {type: 'application/zip'})); 0");
  json files = op("artifacts()")["items"];
  ASSERT_EQ(files.size(), 2u);
  // The ids keep counting from the earlier listings, so they are taken from the result and not
  // written out.
  std::string huge = files[0]["id"], mb = files[1]["id"];
  op("captureArtifact('" + huge + "')");
  op("captureArtifact('" + mb + "')");
  // Both reads must have left `running`, with whatever outcome, before either is judged.
  ASSERT_TRUE(spin_until([&] {
    return op("capturedArtifact('" + huge + "')")["state"] != "running" &&
           op("capturedArtifact('" + mb + "')")["state"] != "running";
  }));
  json too_large = op("capturedArtifact('" + huge + "')");
  // 5 MiB is over the limit and 1 MiB is not. The refusal still gives the size but carries no
  // `b64` key.
  EXPECT_EQ(too_large["state"], "too-large");
  EXPECT_EQ(too_large["size"], 5 * 1024 * 1024);
  EXPECT_FALSE(too_large.contains("b64"));
  json read = op("capturedArtifact('" + mb + "')");
  EXPECT_EQ(read["state"], "done");
  EXPECT_EQ(read["size"], 1024 * 1024);
  // Base64 writes 4 characters for each started group of 3 bytes: 1048576 bytes make 349526 groups
  // and 1398104 characters, so a cut-off read would show here.
  EXPECT_EQ(read["b64"].get<std::string>().size(), 4u * ((1024 * 1024 + 2) / 3));
  body("");
  EXPECT_EQ(op("artifacts()"), json::parse(R"({"state":"no-answer","items":[]})"));
}

TEST_F(Engine, ComposerEdgeCases) {
  show(
      std::string("<html><body><textarea id='t' style='width:300px;height:40px'>old</textarea>"
                  "<input type='file' accept='.png'><input type='file' id='upload-file-button' "
                  "accept='.txt'></body></html>"));
  // A text area whose editing command fails takes the text through its value, with one input
  // event.
  eval(
      "window.inputs = 0; document.getElementById('t').addEventListener('input', () => "
      "window.inputs++); document.execCommand = () => false; 0");
  // With the editing command reporting failure, the text is added after `old` through the value.
  EXPECT_EQ(op("insert(' new')"), "ok");
  // The stub was set on the document object itself; deleting it uncovers the engine's own command
  // from the prototype for the steps that follow.
  eval("delete document.execCommand; 0");
  EXPECT_EQ(eval("document.getElementById('t').value"), "\"old new\"");
  EXPECT_EQ(eval("window.inputs"), "1");
  EXPECT_EQ(op("acceptTypes()"), ".png") << "the first file input, whatever its id";
  EXPECT_EQ(op("ready()"), "no-control");
  // A send control disabled by its attribute is a different fact from a stop control.
  body(
      "<textarea style='width:300px;height:40px'>x</textarea><button aria-label='Send' "
      "aria-disabled='true'>Send</button>");
  EXPECT_EQ(op("ready()"), "send-disabled");
  body(
      "<textarea style='width:300px;height:40px'>x</textarea><button aria-label='Send' "
      "aria-disabled='true'>Send</button><button aria-label='Stop generating'>Stop</button>");
  // The send control is the same disabled one as before; the stop control beside it takes
  // precedence.
  EXPECT_EQ(op("ready()"), "busy");
  // A composer the page renders back refuses to be cleared.
  body(
      "<div id='c' role='textbox' contenteditable='true' style='width:300px;height:30px'>kept"
      "</div>");
  // The listener puts the text back on each input event, so any attempt to empty the composer is
  // undone at once.
  eval(
      "(() => { const c = document.getElementById('c'); c.addEventListener('input', () => { "
      "c.textContent = 'kept'; }); })(); 0");
  EXPECT_EQ(op("clearComposer()"), "refused");
  body(kComposer);
  // On a page with nothing in the way the list of actions stays empty. The result is compared as
  // text, so the order of its keys counts here.
  EXPECT_EQ(op("unstick()"), R"({"did":[],"ready":"ready"})");
  // With the upload banner and a generic dismiss control up, only the banner's is clicked.
  body(
      "<button aria-label='Dismiss upload message' onclick='window.hit += \"b\"'>x</button>"
      "<button aria-label='Dismiss tip' onclick='window.hit += \"t\"'>y</button>");
  // The click handlers append to this string, so it has to exist before the notices are dismissed.
  eval("window.hit = ''; 0");
  EXPECT_EQ(op("dismissNotices()"), 1);
  EXPECT_EQ(eval("window.hit"), "\"b\"");
}

}  // namespace
}  // namespace qor::shell::engine
