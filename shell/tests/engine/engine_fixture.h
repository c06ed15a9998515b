#pragma once

// The engine tests' fixture: the pane's own WebKitWebView in a window under the test display,
// the bridge at document start, pages from a temporary folder or handed over as markup.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "copilot/webkit/pane_view.h"
#include "engine/pane_window.h"
#include "qor/testing/temp_tree.h"

namespace qor::shell {

const char* copilot_bridge_source();

namespace engine {

namespace fs = std::filesystem;
using nlohmann::json;

// Spins the main loop until `done` or a minute passed.
template <class Done>
bool spin_until(Done done) {
  gint64 end = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
  return done();
}

struct Engine : ::testing::Test {
  Engine() {
    WebKitPaneOptions options = frame.options;
    options.attach_sources = [this] {
      copilot::AttachSources sources;
      sources.workspace = tree.path();
      sources.capture_dir = tree.path() / "capture";
      return sources;
    };
    options.capture_dir = [this] { return std::optional<fs::path>(tree.path() / "capture"); };
    options.chooser_limit = std::chrono::milliseconds(1500);
    pane = std::make_shared<WebKitPane>(std::move(options));
  }
  ~Engine() override { close(); }

  // Opens the pane on `html` written at `rel` in the test's folder and waits for the load.
  void load(const std::string& html, const std::string& rel = "page.html") {
    tree.write(rel, html);
    open_at("file://" + (tree.path() / rel).string());
  }
  // Opens the pane at `address` and waits for the load.
  void open_at(const std::string& address) {
    bool opened = false;
    pane->open({{0, 0, 900, 700},
                address,
                (tree.path() / "profile").string(),
                app_host,
                signin_hosts,
                app_scheme},
               PaneDone([&](auto) { opened = true; }));
    ASSERT_TRUE(spin_until([&] { return opened; }));
    ASSERT_TRUE(spin_until([&] {
      return pane->view() != nullptr && !webkit_web_view_is_loading(pane->view()) &&
             eval("document.readyState") == "\"complete\"";
    }));
  }
  // Shows `html` as the document at `address`: the engine is handed the markup, nothing is
  // fetched, and the page's host is the address's.
  void show(const std::string& html, const std::string& address = "https://copilot.test/chat") {
    if (pane->view() == nullptr) load("<html><body></body></html>");
    webkit_web_view_load_html(pane->view(), html.c_str(), address.c_str());
    ASSERT_TRUE(spin_until([&] {
      return !webkit_web_view_is_loading(pane->view()) &&
             eval("location.href + ' ' + document.readyState") ==
                 json(address + " complete").dump();
    }));
  }
  // Replaces the current document's body.
  void body(const std::string& html) {
    eval("document.body.innerHTML = " + json(html).dump() + "; 0");
  }
  // Moves the quiet clock's last change `ms` into the past.
  void quiet_for(int ms) {
    eval("window.__qorQuiet.at = Date.now() - " + std::to_string(ms) + "; 0");
  }
  void close() {
    bool closed = false;
    pane->close(PaneDone([&](auto) { closed = true; }));
    spin_until([&] { return closed; });
  }
  // The value's JSON text as the web view reports it; "<gone>" when dropped.
  std::string eval(const std::string& script) {
    std::optional<std::optional<std::string>> got;
    pane->evaluate(script, PaneAnswer<std::string>([&](std::optional<std::string> v) { got = v; }));
    spin_until([&] { return got.has_value(); });
    return got && *got ? **got : "<gone>";
  }
  // A bridge operation's value, decoded when it is a string.
  json op(const std::string& call) {
    json value = json::parse(eval("window.__qorCopilot." + call), nullptr, false);
    return value;
  }
  copilot::DevtoolsReply cdp(const std::string& method, const json& params) {
    std::optional<copilot::DevtoolsReply> got;
    bool answered = false;
    pane->devtools(method, params.dump(), PaneAnswer<copilot::DevtoolsReply>([&](auto v) {
                     got = v;
                     answered = true;
                   }));
    spin_until([&] { return answered; });
    return got.value_or(copilot::DevtoolsReply{"<gone>", false});
  }
  void wait_ms(int ms) {
    gint64 end = g_get_monotonic_time() + ms * 1000;
    spin_until([&] { return g_get_monotonic_time() >= end; });
  }

  // Where the pane may go (set before the first load): pages shown at any other host are refused.
  std::string app_host = "copilot.test";
  std::string app_scheme = "https";
  std::vector<std::string> signin_hosts = {"login.test", "signin.test"};
  testing::TempTree tree;
  PaneWindow frame;
  std::shared_ptr<WebKitPane> pane;
};

constexpr const char* kComposer =
    "<div id='m365-chat-editor-target-element' role='textbox' aria-label='Message Copilot' "
    "contenteditable='true' style='width:300px;height:30px'></div>";

}  // namespace engine
}  // namespace qor::shell
