#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qor::shell {

// What the commands and the close protocol need of the window layer. The GTK layer implements it
// (shell/src/gtk); tests use a fake. Every method may be called from any thread: implementations
// hop to the main thread themselves and never wait for it, and ignore a window that is gone.
class WindowHost {
 public:
  virtual ~WindowHost() = default;

  virtual void set_title(std::string title) = 0;
  // Informational attention request (the taskbar hint), never the critical kind.
  virtual void request_attention() = 0;
  // Brings the main window to the front: restored from the minimised state, shown and focused,
  // each step tried even when one before it failed; when it does not get the focus, the user's
  // attention is asked for instead.
  virtual void raise() {}
  // Closes the Copilot pane when one is open.
  virtual void close_pane(std::string_view label) = 0;
  // Destroys the main window; the event loop then ends.
  virtual void destroy_main() = 0;
  // Asks the event loop to end; the process then exits with `code`.
  virtual void exit(int code) = 0;
  // A native question of the information kind, with no parent window, that stays until the user
  // answers: `answer` gets true for the `accept` button, false for `decline` (and when the window
  // is gone). The dialog runs on the event loop, so a stuck loop shows it once it runs again.
  virtual void ask(std::string title, std::string message, std::string accept, std::string decline,
                   std::function<void(bool)> answer) {
    (void)title, (void)message, (void)accept, (void)decline;
    answer(false);
  }
};

}  // namespace qor::shell
