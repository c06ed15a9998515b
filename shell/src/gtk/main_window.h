#pragma once

#include <memory>
#include <string>

#include "core/app.h"
#include "core/app_config.h"
#include "core/assets.h"
#include "core/page_event_queue.h"
#include "core/window_host.h"
#include "gtk/bridge_script.h"

typedef struct _GCancellable GCancellable;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace qor::shell {
class Bridge;
class ParkedReplies;
class WebKitPane;
}  // namespace qor::shell

namespace qor::shell::gtk {

struct MainWindowOptions {
  AppConfig config;
  std::string bridge_key;
  std::string website_data_dir;
  bool automation = false;
  // A loopback Anthropic stand-in an automated run names; empty otherwise.
  std::string anthropic_base_url;
  // A development build started with --dev-server: the page comes from the development server,
  // which then counts as the page (and no other origin does).
  bool dev_server = false;
};

// The process's one window: a frameless GTK window holding the main WebKitWebView that shows the
// page from qor://localhost/. Created and used on the main thread; its WindowHost methods and the
// event emitter may be called from any thread (they hop to the main thread).
class MainWindow : public WindowHost {
 public:
  MainWindow(App& app, MainWindowOptions options);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window and starts loading the page; gives the failure text.
  std::optional<std::string> create();

  // Before the first paint: the view's background becomes the page's for `theme` (the setting),
  // so nothing shows in another colour before the page draws itself. Main thread.
  void set_first_paint_theme(std::string_view theme);

  // The exit code the event loop was asked to end with.
  int exit_code() const { return exit_code_; }

  void set_title(std::string title) override;
  void request_attention() override;
  void raise() override;
  void close_pane(std::string_view label) override;
  void destroy_main() override;
  void exit(int code) override;
  void ask(std::string title, std::string message, std::string accept, std::string decline,
           std::function<void(bool)> answer) override;

  // Main thread only.
  GtkWidget* widget() const { return window_; }
  WebKitWebView* view() const { return view_; }
  App& app() const { return app_; }
  const AssetTable& assets() const { return assets_; }
  const MainWindowOptions& options() const { return options_; }
  Bridge& bridge() const { return *bridge_; }
  // Large answers waiting for the page to fetch them (main thread).
  const std::shared_ptr<ParkedReplies>& parked_replies() const { return parked_replies_; }
  // The Copilot pane docked over the page (made with the window).
  std::shared_ptr<WebKitPane> pane() const { return pane_; }
  // Delivers an event into the main page (main thread).
  void deliver(const std::string& name, const std::string& payload_json);
  void forget_widgets();
  // Runs one script of events in the page; the next goes when it has run (main thread).
  void hand_over(const std::string& script);
  // The overlay the Copilot pane is laid over, made on first use (main thread).
  GtkWidget* pane_overlay();
  // The last size reported to the page as window:resized (main thread).
  int last_width = 0;
  int last_height = 0;

 private:
  App& app_;
  MainWindowOptions options_;
  AssetTable assets_;
  std::unique_ptr<Bridge> bridge_;
  std::shared_ptr<ParkedReplies> parked_replies_;
  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<WebKitPane> pane_;
  WebKitWebContext* context_ = nullptr;
  int exit_code_ = 0;
  // Events waiting for the page, and the cancel of the hand-over running in it (main thread).
  PageEventQueue events_{kDeliverFunction};
  GCancellable* hand_over_cancel_ = nullptr;
};

}  // namespace qor::shell::gtk
