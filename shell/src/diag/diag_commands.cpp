// The page's diagnostic commands: pong, mode, marks, state, the last stall and its report, the
// reports folder, restart and capture.

#include <nlohmann/json.hpp>

#include "core/command.h"
#include "core/diag_marks.h"
#include "core/start_mode.h"
#include "diag/diag.h"
#include "qor/base/process.h"
#include "qor/base/utf8.h"

namespace qor::shell {
namespace {

using nlohmann::json;

constexpr std::size_t kMarkNameLimit = 80;  // Unicode scalar values

json diag_pong(Invocation&) {
  // Uses boot_instant(), the same clock the watchdog thread reads through SystemClock::clock_ms,
  // so the two times can be compared; wall-clock time would not fit here.
  diag::record_answer(diag_counters(), boot_instant());
  return nullptr;
}

json diag_mode(Invocation& call) {
  return std::string(start_mode_name(start_mode(call.app().args)));
}

json diag_mark(Invocation& call) {
  std::string name = call.arg<std::string>("name");
  std::size_t at = 0;
  // Cuts by whole scalars, not bytes, so a multi-byte character is never split. A name of 100
  // two-byte letters leaves `at` at 160, which keeps 80 letters; a shorter name ends the loop at
  // its own size and is kept whole.
  for (std::size_t count = 0; at < name.size() && count < kMarkNameLimit; ++count) {
    (void)base::next_scalar(name, &at);
  }
  diag_note_mark(std::string_view(name).substr(0, at));
  return nullptr;
}

json diag_state(Invocation& call) {
  call.answer_json_text(diag::diag_state_json(diag_snapshot(call.app())));
  return nullptr;
}

json diag_last_stall(Invocation& call) {
  auto record = diag::load_last_stall(diag_dir());
  // A record already marked seen gives the page null, the same as no record at all.
  if (!record || record->seen) return nullptr;
  call.answer_json_text(diag::stall_record_json(*record));
  return nullptr;
}

json diag_dismiss(Invocation&) {
  diag::dismiss_last_stall(diag_dir());
  return nullptr;
}

json diag_report_text(Invocation&) {
  auto text = diag::last_report_text(diag_dir());
  if (!text) throw CommandError(text.error());
  return text.value();
}

json diag_reveal(Invocation& call) {
  // The folder is not checked first: the file manager says so itself when it is missing.
  auto record = diag::load_last_stall(diag_dir());
  base::SpawnOptions options;
  options.program = "xdg-open";
  // Opens the last stall's own folder, seen or not, and falls back to the common diag folder when
  // no record loads.
  options.args = {record ? record->dir : diag_dir().string()};
  if (auto failure = diag_launch(call.app(), options)) throw CommandError(*failure);
  return nullptr;
}

json diag_restart(Invocation& call) {
  std::string mode = call.arg<std::string>("mode");
  // Not forced: the replacement is started first, then this window closes through the page's
  // handshake.
  if (auto failure = diag_restart_window(call.app(), mode, false)) throw CommandError(*failure);
  return nullptr;
}

json diag_capture(Invocation& call) {
  App& app = call.app();
  // The capture runs on the pool, so the page's call returns at once. The lambda takes the App and
  // not `call`, which need not outlive this function.
  call.on_pool_text([&app] {
    auto record = diag_capture_stall(app, std::string(diag::kCapturedByHand));
    if (!record) throw CommandError(record.error());
    return diag::stall_record_json(record.value());
  });
  return nullptr;
}

}  // namespace

QOR_REGISTER_COMMAND(diag_pong, diag_pong);
QOR_REGISTER_COMMAND(diag_mode, diag_mode);
QOR_REGISTER_COMMAND(diag_mark, diag_mark);
QOR_REGISTER_COMMAND(diag_state, diag_state);
QOR_REGISTER_COMMAND(diag_last_stall, diag_last_stall);
QOR_REGISTER_COMMAND(diag_dismiss, diag_dismiss);
QOR_REGISTER_COMMAND(diag_report_text, diag_report_text);
QOR_REGISTER_COMMAND(diag_reveal, diag_reveal);
QOR_REGISTER_COMMAND(diag_restart, diag_restart);
QOR_REGISTER_COMMAND(diag_capture, diag_capture);

}  // namespace qor::shell
