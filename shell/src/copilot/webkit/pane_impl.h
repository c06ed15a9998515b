#pragma once

// The pane's main-thread state, shared by the files of the WebKit layer. Touched on the main
// thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "copilot/webkit/pane_view.h"
#include "qor/copilot/pane_address.h"

namespace qor::shell {

// A DOM.setFileInputFiles call waiting for the page to ask for files.
struct PendingFiles {
  std::vector<std::string> paths;
  PaneAnswer<copilot::DevtoolsReply> answer;
  guint timeout = 0;
};

struct WebKitPane::Impl {
  WebKitPaneOptions options;
  std::atomic<bool>* open = nullptr;
  WebKitWebView* view = nullptr;
  PaneBounds bounds;
  // Where the pane's documents may be: set when the view is made.
  copilot::PaneAddresses hosts;
  std::unique_ptr<PendingFiles> pending_files;

  void forget_view();
};

// The one web context of the pane in this process, on `profile_dir`; later calls get the same
// context whatever they pass.
WebKitWebContext* pane_web_context(
    const std::string& profile_dir,
    std::function<std::optional<std::filesystem::path>()> capture_dir);

// The bridge script, embedded at build time.
const char* copilot_bridge_source();

// The DevTools layer's methods (devtools_layer.cpp).
void run_devtools_method(WebKitPane::Impl& pane, const std::string& method,
                         const std::string& params, PaneAnswer<copilot::DevtoolsReply> answer);

// The page asked for files: answers a waiting DOM.setFileInputFiles, or leaves the request to the
// user's own dialog (false).
bool answer_file_chooser(WebKitPane::Impl& pane, WebKitFileChooserRequest* request);

// The expression's value as JSON text ("null" for a value JSON cannot hold), or the exception's
// message through `thrown`; nothing when the evaluation was abandoned (the pane or its document
// went away).
std::optional<std::string> evaluation_value(GObject* view, GAsyncResult* result,
                                            std::string* thrown);

}  // namespace qor::shell
