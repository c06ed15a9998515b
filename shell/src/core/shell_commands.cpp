// The commands of the shell itself: start-up report, build information and the window's close
// handshake and small window operations.

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "core/app_config.h"
#include "core/app_log.h"
#include "core/command.h"
#include "core/diag_marks.h"
#include "core/memory_return.h"
#include "core/window_host.h"
#include "hook/hook_server.h"
#include "states/boot_time.h"

namespace qor::shell {
namespace {

// Measures from the stored boot instant on the steady clock, so a change of the system time cannot
// distort the figure. Each call logs again and schedules another memory trim.
nlohmann::json startup_complete(Invocation& call) {
  const BootTime& boot = call.state<BootTime>("boot");
  auto elapsed = std::chrono::steady_clock::now() - boot.instant;
  auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  diag_note_mark("first paint");
  app_log("startup", LogLevel::info,
          "ready in " + std::to_string(ms) + " ms (process start to first paint)");
  // This only starts a timer; the trim runs later on a runtime worker and does not hold up the
  // answer.
  return_memory_after_startup();
  return ms;
}

nlohmann::json build_info(Invocation& call) {
  call.answer_json_text(build_info_json());
  return nullptr;
}

nlohmann::json window_close_ack(Invocation& call) {
  call.app().close.acknowledge();
  return nullptr;
}

// Closes without waiting for the page's acknowledgement. The closing state is set before anything
// is taken down, and the main window goes last, after the hook server and the copilot pane.
nlohmann::json window_force_close(Invocation& call) {
  App& app = call.app();
  app.close.begin_closing();
  // The hook server runs only in the desk host; its socket and hook.json go before the window.
  hook_stop(app);
  // Without a window, the closing state and the hook server have still been dealt with.
  if (app.window != nullptr) {
    app.window->close_pane("copilot");
    app.window->destroy_main();
  }
  return nullptr;
}

nlohmann::json window_attention(Invocation& call) {
  if (call.app().window != nullptr) call.app().window->request_attention();
  return nullptr;
}

nlohmann::json window_set_title(Invocation& call) {
  // The argument is read before the window is checked, so it is handled alike with or without a
  // window.
  auto title = call.arg<std::string>("title");
  if (call.app().window != nullptr) call.app().window->set_title(std::move(title));
  return nullptr;
}

}  // namespace

QOR_REGISTER_COMMAND(startup_complete, startup_complete);
QOR_REGISTER_COMMAND(build_info, build_info);
QOR_REGISTER_COMMAND(window_close_ack, window_close_ack);
QOR_REGISTER_COMMAND(window_force_close, window_force_close);
QOR_REGISTER_COMMAND(window_attention, window_attention);
QOR_REGISTER_COMMAND(window_set_title, window_set_title);

}  // namespace qor::shell
