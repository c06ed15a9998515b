// qor_shell's entry: start-up in its fixed order, then the GTK event loop for the rest of the
// process's life.

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "companion/companion_service.h"
#include "copilot/pane_host.h"
#include "copilot/webkit/pane_view.h"
#include "core/app.h"
#include "core/app_config.h"
#include "core/app_identity.h"
#include "core/app_log.h"
#include "core/bridge.h"
#include "core/build_config.h"
#include "core/diag_marks.h"
#include "core/setup.h"
#include "core/startup_args.h"
#include "core/test_seams.h"
#include "desk/desk.h"
#include "diag/diag.h"
#include "gtk/main_window.h"
#include "hook/hook_server.h"
#include "lsp/lsp_manager.h"
#include "qor/base/app_data.h"
#include "qor/base/process.h"
#include "settings/settings_state.h"
#include "states/boot_time.h"
#include "states/managed_states.h"
#include "workspace/workspace_open.h"

namespace {

using namespace qor::shell;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// The configuration is built on a thread of its own with an 8 MiB stack; the main thread waits.
AppConfig build_config_on_large_stack() {
  struct Job {
    AppConfig config;
    bool ok = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int error = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        try {
          j->config = build_app_context();
          j->ok = true;
        } catch (...) {
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
  }
  pthread_join(thread, nullptr);
  if (!job.ok) fatal("the application configuration failed while it was being created");
  return job.config;
}

}  // namespace

int main(int argc, char** argv) {
  qor::base::ignore_sigpipe();
  qor::base::raise_descriptor_limit();
  (void)boot_instant();

  App app;
  app.args.assign(argv, argv + argc);
  if (auto delay = start_delay(app.args)) std::this_thread::sleep_for(*delay);
  diag_note_mark("process start");
  auto boot = std::make_unique<BootTime>();  // after the delay: "ready in" leaves it out

  std::string key = make_bridge_key();
  app.states.manage(std::move(boot));
  manage_states(app.states);
  register_workspace_hooks(app);
  app.workspace_seams().make_lsp_manager = make_lsp_manager;

  AppConfig config = build_config_on_large_stack();

  bool automation = false;
  for (const std::string& arg : app.args) automation = automation || arg == "--automation";

  int gtk_argc = 1;
  char** gtk_argv = argv;
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
    fatal("error while running Scrivlet: cannot open the display");
  }

  // One website-data folder for every window of the user: the page's origin and storage stay
  // the same from run to run and window to window.
  std::string data_dir = (qor::base::app_data_dir(kAppIdentifier) / "webview").string();
  (void)qor::base::create_private_dirs(data_dir);

  std::string anthropic_url = anthropic_test_url(automation, std::getenv("QOR_ANTHROPIC_URL"));
  // The page from the development server is a development aid: a release build shows only its own.
  bool dev_server = dev_server_asked(app.args);
  if (dev_server && QOR_BUILD_RELEASE) {
    app_log("startup", LogLevel::warn,
            "--dev-server is ignored: a release build shows only its own page");
    dev_server = false;
  }
  gtk::MainWindow window(app, {config, key, data_dir, automation, anthropic_url, dev_server});
  // Registered before the page loads: states are never added while commands may look them up.
  install_pane_host(app, window.pane());
  if (auto failure = window.create()) fatal("Failed to setup app: " + *failure);
  app.window = &window;
  app.close.hooks.exit = [&window](int code) { window.exit(code); };

  SetupSeams seams;
  desk_fill_setup_seams(app, seams);
  seams.start_watchdog = diag_start_watchdog;
  companion_fill_seams(app, seams);
  hook_fill_seams(app);
  app_setup(app, seams);
  // The settings are read now; nothing has been painted before the loop runs.
  if (auto* settings = app.states.find<SettingsState>()) {
    window.set_first_paint_theme(settings->clone().theme);
  }
  gtk_main();
  // The agents still running get their shutdown and its grace before the process takes their
  // input away.
  app.close.finish_exit_steps();
  std::fflush(nullptr);
  std::exit(window.exit_code());
}
