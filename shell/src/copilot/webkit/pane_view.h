#pragma once

// The Copilot pane on WebKitGTK: a second web view laid over the main view in the window's
// overlay, with its own web context (made once per process, so cookies and downloads outlive any
// one pane), the bridge as its only user script, and the DevTools-method layer the commands call.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "copilot/pane_host.h"
#include "qor/copilot/staging.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace qor::shell {

struct WebKitPaneOptions {
  // The overlay the pane is laid over, and the main page's view (focus goes back to it).
  std::function<GtkWidget*()> overlay;
  std::function<WebKitWebView*()> main_view;
  // Where handed-over files may come from, asked afresh at every hand-over.
  std::function<copilot::AttachSources()> attach_sources;
  // The capture folder, or nothing when it cannot be had.
  std::function<std::optional<std::filesystem::path>()> capture_dir;
  // The pane's document could not be loaded (offline, a refused connection): the engine's own
  // error page is not shown, this is told the engine's sentence instead. Main thread.
  std::function<void(const std::string& message)> load_failed;
  // How long DOM.setFileInputFiles waits for the page to ask for files.
  std::chrono::milliseconds chooser_limit{5000};
};

class WebKitPane : public PaneHost, public std::enable_shared_from_this<WebKitPane> {
 public:
  explicit WebKitPane(WebKitPaneOptions options);
  ~WebKitPane() override;

  bool pane_open() const override { return open_.load(); }
  std::optional<PaneBounds> placed() const override;
  void open(PaneOpening opening, PaneDone done) override;
  void place(PaneBounds bounds, PaneDone done) override;
  void close(PaneDone done) override;
  void navigate(std::string address, PaneDone done) override;
  void evaluate(std::string script, PaneAnswer<std::string> answer) override;
  void devtools(std::string method, std::string params,
                PaneAnswer<copilot::DevtoolsReply> answer) override;
  void current_address(PaneAnswer<std::string> answer) override;
  void main_has_focus(PaneAnswer<bool> answer) override;
  void focus_main_view(PaneAnswer<bool> answer) override;

  // Main thread: the pane's view, or nullptr.
  WebKitWebView* view() const;

  struct Impl;

 private:
  // Main thread: keeps the copy that placed() reads.
  void remember_bounds(PaneBounds bounds);

  std::unique_ptr<Impl> impl_;
  std::atomic<bool> open_{false};
  mutable std::mutex bounds_mutex_;
  PaneBounds bounds_;
};

// Runs `task` on the main loop.
void on_pane_thread(std::function<void()> task);

}  // namespace qor::shell
