// Consent: a program the allowed list does not hold is asked about in the host's page; a yes is
// remembered in the settings and spread to the other windows.

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "core/app_log.h"
#include "core/events.h"
#include "core/runtime.h"
#include "desk/desk.h"
#include "hook/hook_server.h"
#include "qor/base/time.h"
#include "settings/settings_file.h"
#include "settings/settings_state.h"
#include "states/hook_state.h"

namespace qor::shell {

namespace {

constexpr std::chrono::seconds kConsentLimit{120};

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

bool is_allowed(App& app, const hook::AppIdent& ident) {
  auto apps = app.states.find<SettingsState>()->clone().hook.allowed_apps;
  return std::any_of(apps.begin(), apps.end(), [&](const AllowedApp& a) {
    return a.name == ident.name && a.exe_hash == ident.exe_hash;
  });
}

// The person said yes: the allowance is added (once) and saved; the app is allowed even when
// the save fails, for the life of this process.
void remember_allowance(App& app, const hook::AppIdent& ident, const hook::MeasuredExe& exe) {
  AllowedApp allowed{ident.name, ident.exe_hash,
                     static_cast<std::uint64_t>(std::max<std::int64_t>(0, base::unix_now_ms())),
                     exe.script, exe.script_hash};
  Settings copy = app.states.find<SettingsState>()->change([&](Settings& settings) {
    auto& apps = settings.hook.allowed_apps;
    bool known = std::any_of(apps.begin(), apps.end(),
                             [&](const AllowedApp& a) { return a.same_tool(allowed); });
    if (!known) apps.push_back(allowed);
  });
  if (auto failure = settings_save(copy)) {
    app_log("hook", LogLevel::warn,
            "the allowance for " + quoted(ident.name) + " was not saved: " + *failure);
  } else {
    desk_notify_settings_changed(app);
  }
  app_log("hook", LogLevel::info, quoted(ident.name) + " was allowed to use the local hook");
}

}  // namespace

void hook_ask_consent(App& app, const hook::AppIdent& ident, const hook::MeasuredExe& exe,
                      std::function<void(bool)> answer) {
  if (is_allowed(app, ident)) return answer(true);
  HookState& state = hook_state(app);
  std::uint64_t n = state.next_consent_number();
  // Answered by the page, by the time limit, or (nothing) when the question is dropped; the
  // work after the answer runs on the shared runtime, never on the thread that answered.
  base::OneShot<bool> shot([&app, ident, exe, answer](std::optional<bool> allow) {
    run_on_runtime([&app, ident, exe, answer, allow] {
      if (allow.value_or(false)) {
        remember_allowance(app, ident, exe);
        answer(true);
        return;
      }
      app_log("hook", LogLevel::info, quoted(ident.name) + " was denied the local hook");
      answer(false);
    });
  });
  state.consents()->park(n, shot);
  desk_raise_window(app);
  nlohmann::json question = {
      {"n", n}, {"name", ident.name}, {"exeHash", ident.exe_hash}, {"path", exe.path}};
  // A script's identity is shown with it: the question is about that script, not the interpreter.
  if (!exe.script.empty()) {
    question["script"] = exe.script;
    question["scriptHash"] = exe.script_hash;
  }
  emit_or_log("hook:consent", question);
  std::weak_ptr<ConsentBook> book = state.consents();
  run_after(std::chrono::duration_cast<std::chrono::milliseconds>(kConsentLimit), [book, n] {
    auto held = book.lock();
    if (!held) return;
    if (auto expired = held->take(n)) expired->send(false);
  });
}

void hook_answer_consent(App& app, std::uint64_t n, bool allow) {
  if (auto waiting = hook_state(app).consents()->take(n)) waiting->send(allow);
}

}  // namespace qor::shell
