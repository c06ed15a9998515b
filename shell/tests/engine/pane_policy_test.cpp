// Where the pane's own documents may go, in the real engine: whatever moves the pane (a load the
// program asks for, a redirect, the page's script) reaches only the app's and the sign-in hosts.
// The stand-in answers on 127.0.0.1, the app's host here; "localhost" reaches the same server
// under another host name, the foreign one.

#include <atomic>

#include "engine/engine_fixture.h"
#include "http_stand_in.h"

namespace qor::shell::engine {
namespace {

using osprine_adapter::testing::Connection;
using osprine_adapter::testing::HttpSeen;

struct PanePolicy : Engine {
  PanePolicy()
      : server([this](const HttpSeen& request, Connection& c) {
          if (request.header("host").starts_with("localhost")) ++foreign;
          if (request.target == "/redirect") {
            c.reply(302, "Found", "text/plain", "",
                    "Location: http://localhost:" + port() + "/evil\r\n");
          } else {
            c.reply(200, "OK", "text/html", "<html><body>page</body></html>");
          }
        }) {}

  std::string port() const { return server.url().substr(server.url().rfind(':') + 1); }

  void open_pane() {
    bool opened = false;
    PaneOpening opening{
        {0, 0, 900, 700}, server.url() + "/chat", (tree.path() / "profile").string(),
        "127.0.0.1",      {"login.test"},         "http"};
    pane->open(opening, PaneDone([&](auto) { opened = true; }));
    ASSERT_TRUE(spin_until([&] { return opened; }));
    settle();
  }
  // Waits for the engine to finish what it was doing, then a little more for anything a script
  // or a redirect would start.
  void settle() {
    wait_ms(300);
    spin_until([&] { return !webkit_web_view_is_loading(pane->view()); });
    wait_ms(700);
  }
  std::string shown() {
    const char* uri = webkit_web_view_get_uri(pane->view());
    return uri != nullptr ? uri : "";
  }

  std::atomic<int> foreign{0};
  osprine_adapter::testing::HttpStandIn server;
};

TEST_F(PanePolicy, NothingMovesThePaneToAnotherHost) {
  open_pane();
  ASSERT_EQ(shown(), server.url() + "/chat");
  const std::string elsewhere = "http://localhost:" + port();
  struct Case {
    const char* what;
    std::function<void()> act;
  } cases[] = {
      {"a redirect from the app's host",
       [&] { webkit_web_view_load_uri(pane->view(), (server.url() + "/redirect").c_str()); }},
      {"the page's script",
       [&] { eval("location.href = " + json(elsewhere + "/evil").dump() + "; 0"); }},
      {"a link the page follows",
       [&] {
         eval("const a = document.createElement('a'); a.href = " +
              json(elsewhere + "/evil").dump() + "; document.body.append(a); a.click(); 0");
       }},
      // The engine ends the host at the backslash: this is localhost to it.
      {"an address read apart",
       [&] {
         pane->navigate(elsewhere + "\\@127.0.0.1:" + port() + "/chat", PaneDone([](auto) {}));
       }},
      {"a frame of the page",
       [&] {
         eval("const f = document.createElement('iframe'); f.src = " +
              json(elsewhere + "/frame").dump() + "; document.body.append(f); 0");
       }},
  };
  for (const Case& c : cases) {
    c.act();
    settle();
    EXPECT_EQ(foreign.load(), 0) << c.what;
    EXPECT_TRUE(shown().starts_with(server.url() + "/")) << c.what << ": " << shown();
  }
  // The app's own host stays reachable.
  eval("location.href = " + json(server.url() + "/chat?x=1").dump() + "; 0");
  settle();
  EXPECT_EQ(shown(), server.url() + "/chat?x=1");
}

}  // namespace
}  // namespace qor::shell::engine
