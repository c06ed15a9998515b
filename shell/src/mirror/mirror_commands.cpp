// The page's mirror commands: each reads its arguments and runs its job (mirror_jobs.h) on the
// blocking pool.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/command.h"
#include "mirror/mirror_jobs.h"

namespace qor::shell {
namespace {

using mirror::SessionNoteInput;

// The job's string reaches the page through on_pool_text; the null returned here is not the
// result.
nlohmann::json run(Invocation& call, std::function<std::string()> job) {
  call.on_pool_text(std::move(job));
  return nullptr;
}

// Arguments are read before the job is queued and captured by value, because the job can run after
// this function and its locals are gone. The same holds for the commands below.
nlohmann::json mirror_enable(Invocation& call) {
  auto root = call.arg<std::string>("root");
  auto dest = call.opt<std::string>("dest");
  return run(call, [=] { return mirror_jobs::enable(root, dest); });
}

nlohmann::json mirror_preview(Invocation& call) {
  auto root = call.arg<std::string>("root");
  auto dest = call.opt<std::string>("dest");
  return run(call, [=] { return mirror_jobs::preview(root, dest); });
}

nlohmann::json mirror_refresh(Invocation& call) {
  auto root = call.arg<std::string>("root");
  return run(call, [=] { return mirror_jobs::refresh(root); });
}

// The page must say whether to remove: the flag is read with arg, not opt, so no default is chosen
// here.
nlohmann::json mirror_disable(Invocation& call) {
  auto root = call.arg<std::string>("root");
  auto remove = call.arg<bool>("remove");
  return run(call, [=] { return mirror_jobs::disable(root, remove); });
}

nlohmann::json mirror_status(Invocation& call) {
  auto root = call.arg<std::string>("root");
  return run(call, [=] { return mirror_jobs::status(root); });
}

nlohmann::json mirror_file(Invocation& call) {
  auto root = call.arg<std::string>("root");
  auto path = call.arg<std::string>("path");
  return run(call, [=] { return mirror_jobs::file(root, path); });
}

// The whole list is copied into the job, in the page's order and with any duplicates.
nlohmann::json mirror_prepare(Invocation& call) {
  auto root = call.arg<std::string>("root");
  auto rels = call.arg<std::vector<std::string>>("rels");
  return run(call, [=] { return mirror_jobs::prepare(root, rels); });
}

nlohmann::json mirror_open_culvex(Invocation& call) {
  return run(call, [] { return mirror_jobs::open_culvex(); });
}

nlohmann::json mirror_culvex_page(Invocation& call) {
  return run(call, [] { return mirror_jobs::culvex_page(); });
}

nlohmann::json mirror_sync_roots(Invocation& call) {
  return run(call, [] { return mirror_jobs::sync_roots(); });
}

// The page's key is syncRoot in camel case, unlike the local name.
nlohmann::json mirror_destination(Invocation& call) {
  auto root = call.arg<std::string>("root");
  auto sync_root = call.arg<std::string>("syncRoot");
  return run(call, [=] { return mirror_jobs::destination(root, sync_root); });
}

// The note record: date and id required, the rest optional, each of its own JSON type.
SessionNoteInput read_note(const Invocation& call) {
  nlohmann::json value = call.arg<nlohmann::json>("note");
  // The lookups below need an object, so invalid_arg must not return here; the later checks count
  // on the same.
  if (!value.is_object())
    call.invalid_arg("note", "invalid type: expected struct SessionNoteInput");
  SessionNoteInput note;
  // A missing optional key leaves the field as it was, but a key that is present must hold a
  // string: leaving out "summary" is accepted, "summary": null is refused. An empty string
  // satisfies a required field.
  auto text = [&](const char* key, std::string& into, bool required) {
    auto found = value.find(key);
    if (found == value.end()) {
      if (required) call.invalid_arg("note", std::string("missing field `") + key + "`");
      return;
    }
    if (!found->is_string())
      call.invalid_arg("note", std::string("invalid type for `") + key + "`, expected a string");
    into = found->get<std::string>();
  };
  // A missing key leaves the list empty. One item of the wrong type refuses the whole note: ["a",
  // 3] fails at 3, even though "a" was already added.
  auto list = [&](const char* key, std::vector<std::string>& into) {
    auto found = value.find(key);
    if (found == value.end()) return;
    if (!found->is_array())
      call.invalid_arg("note", std::string("invalid type for `") + key + "`, expected a sequence");
    for (const auto& item : *found) {
      if (!item.is_string())
        call.invalid_arg("note", std::string("invalid type in `") + key + "`, expected a string");
      into.push_back(item.get<std::string>());
    }
  };
  // The order decides which fault is reported: a note with neither date nor id is refused for the
  // missing date.
  text("date", note.date, true);
  text("id", note.id, true);
  text("title", note.title, false);
  text("summary", note.summary, false);
  list("files", note.files);
  list("decisions", note.decisions);
  return note;
}

nlohmann::json mirror_session_note(Invocation& call) {
  auto root = call.arg<std::string>("root");
  // Read before run is called, so a malformed note is refused without a job being queued.
  SessionNoteInput note = read_note(call);
  return run(call, [=] { return mirror_jobs::session_note(root, note); });
}

nlohmann::json mirror_pull_preview(Invocation& call) {
  auto root = call.arg<std::string>("root");
  return run(call, [=] { return mirror_jobs::pull_preview(root); });
}

nlohmann::json mirror_pull_read(Invocation& call) {
  auto root = call.arg<std::string>("root");
  auto rel = call.arg<std::string>("rel");
  return run(call, [=] { return mirror_jobs::pull_read(root, rel); });
}

}  // namespace

// The first argument is the name the command is registered under, the second the function that
// serves it; a command defined above needs its own line here to be registered.
QOR_REGISTER_COMMAND(mirror_enable, mirror_enable);
QOR_REGISTER_COMMAND(mirror_preview, mirror_preview);
QOR_REGISTER_COMMAND(mirror_refresh, mirror_refresh);
QOR_REGISTER_COMMAND(mirror_disable, mirror_disable);
QOR_REGISTER_COMMAND(mirror_status, mirror_status);
QOR_REGISTER_COMMAND(mirror_file, mirror_file);
QOR_REGISTER_COMMAND(mirror_prepare, mirror_prepare);
QOR_REGISTER_COMMAND(mirror_open_culvex, mirror_open_culvex);
QOR_REGISTER_COMMAND(mirror_culvex_page, mirror_culvex_page);
QOR_REGISTER_COMMAND(mirror_sync_roots, mirror_sync_roots);
QOR_REGISTER_COMMAND(mirror_destination, mirror_destination);
QOR_REGISTER_COMMAND(mirror_session_note, mirror_session_note);
QOR_REGISTER_COMMAND(mirror_pull_preview, mirror_pull_preview);
QOR_REGISTER_COMMAND(mirror_pull_read, mirror_pull_read);

}  // namespace qor::shell
