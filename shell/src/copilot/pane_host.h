#pragma once

// The seam between the Copilot pane's commands and the web view that carries the pane. The
// commands run on the shared runtime and only ever ask; the window layer (shell/src/copilot/webkit)
// does the work on the main thread and answers once per request. Tests put a fake here.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qor/copilot/devtools_methods.h"

namespace qor::shell {

struct App;

// The pane's rectangle in logical pixels, relative to the main window's content area.
struct PaneBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// One answer crossing from the main thread to the task that asked. It is given exactly once: the
// value through the first send() of any copy, or nothing when the last copy goes away unsent (the
// pane or its document went away, WebKit abandoned the call), which the waiting task reports as
// such. Later sends are dropped.
template <class T>
class PaneAnswer {
 public:
  explicit PaneAnswer(std::function<void(std::optional<T>)> deliver)
      : shared_(std::make_shared<Shared>(std::move(deliver))) {}

  void send(T value) const {
    std::function<void(std::optional<T>)> deliver;
    {
      std::lock_guard lock(shared_->mutex);
      deliver = std::exchange(shared_->deliver, nullptr);
    }
    if (deliver) deliver(std::move(value));
  }

 private:
  struct Shared {
    explicit Shared(std::function<void(std::optional<T>)> given) : deliver(std::move(given)) {}
    ~Shared() {
      if (deliver) deliver(std::nullopt);
    }
    std::mutex mutex;
    std::function<void(std::optional<T>)> deliver;
  };
  std::shared_ptr<Shared> shared_;
};

// A step's failure sentence, or nothing when it was done.
using PaneDone = PaneAnswer<std::optional<std::string>>;

// What a new pane is made with.
struct PaneOpening {
  PaneBounds bounds;
  std::string start_address;
  std::string profile_dir;
  // What the bridge's sign-in test compares the page's host with.
  std::string app_host;
  std::vector<std::string> signin_hosts;
  // The app's scheme: with the host, what the pane's own documents may be.
  std::string app_scheme = "https";
};

class PaneHost {
 public:
  virtual ~PaneHost() = default;

  // Whether the pane exists right now. Any thread.
  virtual bool pane_open() const = 0;
  // Where the pane was last put while it exists (a parked pane's far-off x included), or nothing.
  // Any thread.
  virtual std::optional<PaneBounds> placed() const { return std::nullopt; }

  // Each of these is carried out on the main thread and answered there.
  virtual void open(PaneOpening opening, PaneDone done) = 0;
  virtual void place(PaneBounds bounds, PaneDone done) = 0;
  virtual void close(PaneDone done) = 0;
  virtual void navigate(std::string address, PaneDone done) = 0;
  // Evaluates `script` in the pane's document (the page's own world); the answer is the value as
  // JSON text, or the engine's message for an expression that threw.
  virtual void evaluate(std::string script, PaneAnswer<std::string> answer) = 0;
  // One method of the DevTools layer.
  virtual void devtools(std::string method, std::string params,
                        PaneAnswer<copilot::DevtoolsReply> answer) = 0;
  // The address of the document the pane shows right now ("" when it shows none).
  virtual void current_address(PaneAnswer<std::string> answer) = 0;
  // Whether the main window has the keyboard focus.
  virtual void main_has_focus(PaneAnswer<bool> answer) = 0;
  // Gives the keyboard focus to the main window's page; true when it took it.
  virtual void focus_main_view(PaneAnswer<bool> answer) = 0;
};

// Puts the host in place on this application (once, before any command runs).
void install_pane_host(App& app, std::shared_ptr<PaneHost> host);
// The host, or nullptr when this application has no window layer (then no pane can exist).
std::shared_ptr<PaneHost> pane_host(App& app);

}  // namespace qor::shell
