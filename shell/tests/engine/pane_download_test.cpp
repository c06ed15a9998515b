// Where the pane's downloads go, in the real engine: into the capture folder only while a capture
// is armed; any other download is the user's own and is left to the engine's usual handling
// (stood in for here by a handler of the test's own, so nothing lands in the real home folder).

#include "engine/engine_fixture.h"
#include "http_stand_in.h"
#include "qor/copilot/download_log.h"

namespace qor::shell::engine {
namespace {

using osprine_adapter::testing::Connection;
using osprine_adapter::testing::HttpSeen;

struct PaneDownloads : Engine {
  PaneDownloads()
      : server([](const HttpSeen& request, Connection& c) {
          if (request.target == "/report.csv") {
            c.reply(200, "OK", "text/csv", "a,b\n1,2\n",
                    "Content-Disposition: attachment; filename=\"report.csv\"\r\n");
          } else {
            c.reply(200, "OK", "text/html",
                    "<html><body><a id='get' href='/report.csv' download>get</a></body></html>");
          }
        }) {
    app_host = "127.0.0.1";
    app_scheme = "http";
  }

  void open_pane() {
    open_at(server.url() + "/chat");
    // The pane's context lives as long as the process: the handler goes with the test.
    if (started == 0) {
      context = webkit_web_view_get_context(pane->view());
      started = g_signal_connect(context, "download-started", G_CALLBACK(on_started), this);
    }
  }
  ~PaneDownloads() override {
    if (started != 0) g_signal_handler_disconnect(context, started);
  }

  // Connected after the pane's own handlers, so it decides only what the pane handed on.
  static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_destination), data);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), data);
  }
  static gboolean on_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* self = static_cast<PaneDownloads*>(data);
    ++self->handed_on;
    fs::path to = self->tree.path() / "mine" / (std::to_string(self->handed_on) + "-" + suggested);
    webkit_download_set_destination(download, to.c_str());
    return TRUE;
  }
  static void on_finished(WebKitDownload*, gpointer data) {
    ++static_cast<PaneDownloads*>(data)->finished;
  }

  std::size_t captured_files() const {
    std::error_code ec;
    fs::path dir = tree.path() / "capture";
    if (!fs::exists(dir, ec)) return 0;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir, ec), fs::directory_iterator()));
  }

  WebKitWebContext* context = nullptr;
  gulong started = 0;
  int handed_on = 0;
  int finished = 0;
  osprine_adapter::testing::HttpStandIn server;
};

TEST_F(PaneDownloads, OnlyAnArmedPaneCapturesADownload) {
  fs::create_directories(tree.path() / "mine");
  fs::create_directories(tree.path() / "capture");
  copilot::DownloadLog& log = copilot::download_log();
  log.disarm();
  open_pane();
  const auto now = copilot::DownloadLog::Clock::now();
  struct Case {
    const char* what;
    std::function<void()> before;
    bool captured;
  } cases[] = {
      {"a hand download with no capture armed", [] {}, false},
      {"a download while armed", [&] { log.set_armed(); }, true},
      {"a hand download long after the arm",
       [&] { log.set_armed(now - 2 * copilot::kCaptureHold); }, false},
      {"a hand download in a pane opened again after an arm",
       [&] {
         log.set_armed();
         close();
         open_pane();
       },
       false},
  };
  for (const Case& c : cases) {
    c.before();
    const int handed_before = handed_on;
    const std::size_t files_before = captured_files();
    const std::size_t logged_before = log.copy().entries.size();
    const int finished_before = finished;
    eval("document.getElementById('get').click(); 0");
    ASSERT_TRUE(spin_until([&] { return finished > finished_before; })) << c.what;
    EXPECT_EQ(handed_on - handed_before, c.captured ? 0 : 1) << c.what;
    EXPECT_EQ(captured_files() - files_before, c.captured ? 1u : 0u) << c.what;
    EXPECT_EQ(log.copy().entries.size() - logged_before, c.captured ? 1u : 0u) << c.what;
  }
  EXPECT_TRUE(fs::exists(tree.path() / "mine" / "1-report.csv"));
}

}  // namespace
}  // namespace qor::shell::engine
