// What the pane produces: downloads routed into the capture folder, images and files read out of
// the answer, saving captured files, incident folders and the answer's markup export.

#include <nlohmann/json.hpp>

#include "copilot/pane_channels.h"
#include "copilot/pane_setup.h"
#include "core/app_identity.h"
#include "core/app_log.h"
#include "core/command.h"
#include "qor/base/app_data.h"
#include "qor/base/atomic_file.h"
#include "qor/base/json_writer.h"
#include "qor/copilot/capture_files.h"
#include "qor/copilot/capture_payload.h"
#include "qor/copilot/download_log.h"
#include "qor/copilot/incident.h"
#include "qor/copilot/mime.h"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using pane::awaitable;

// One JSON string, quotes and escapes included. The text must be valid UTF-8, because dump throws
// on anything else.
std::string text_json(std::string_view text) { return json(std::string(text)).dump(); }

std::string json_literal(std::string_view text) { return text_json(text); }

// Answers a record in either case: with the pane closed or the call refused, armed is false, route
// is "unavailable" and note carries the reason.
awaitable<std::string> arm_body(App& app) {
  fs::path dir = pane::capture_dir();
  // Read before set_armed below; read afterwards, it would be false even for the first arming.
  bool first = !copilot::download_log().armed();
  copilot::DevtoolsReply sent{std::string(pane::kNotOpen), false};
  // A closed pane is a capture that is not available now, not a failure of the command.
  if (pane::open_pane(app) != nullptr) {
    pane::ReplyOutcome reply = co_await pane::cdp(app, "Browser.setDownloadBehavior",
                                                  copilot::download_behavior_params(dir));
    sent = pane::take(std::move(reply));
  }
  base::JsonWriter w;
  w.begin_object().key("armed").boolean(sent.ok).key("route").string(sent.ok ? "events"
                                                                             : "unavailable");
  w.key("dir").string(dir.string()).key("first").boolean(first).key("note");
  if (sent.ok) {
    // Marked only after the browser accepted the folder, so a refused attempt does not use up
    // "first" for the next one.
    copilot::download_log().set_armed();
    w.string(
        "downloads are redirected into the capture directory and named from downloadWillBegin");
  } else {
    w.string(sent.text);
  }
  w.end_object();
  co_return std::move(w).take();
}

nlohmann::json copilot_capture_arm(Invocation& call) {
  App& app = call.app();
  pane::spawn(call, [&app] { return arm_body(app); });
  return nullptr;
}

nlohmann::json copilot_downloads(Invocation& call) {
  fs::path dir = pane::capture_dir();
  // The log is copied out under its lock; the disk is looked at without it.
  call.on_pool_text([dir, log = copilot::download_log().copy()] {
    return copilot::artifacts_json(copilot::list_downloads(dir, log));
  });
  return nullptr;
}

// Runs one file job of the capture folder; its sentence fails the command.
template <class Job>
void capture_file_job(Invocation& call, Job job) {
  // The folder is looked up on the calling side and copied into the job, which then runs on the
  // pool and touches neither the invocation nor the pane.
  fs::path dir = pane::capture_dir();
  call.on_pool_text([dir, job = std::move(job)] {
    base::Outcome<std::string> done = job(dir);
    if (!done) throw CommandError(done.error());
    return text_json(done.value());
  });
}

nlohmann::json copilot_artifact_save(Invocation& call) {
  std::string root = call.arg<std::string>("root");
  std::string rel = call.arg<std::string>("rel");
  std::string from = call.arg<std::string>("from");
  // Captured by value because the job runs after this function has returned.
  capture_file_job(call, [root, rel, from](const fs::path& dir) {
    base::Outcome<std::string> saved = copilot::save_artifact_into_workspace(dir, root, rel, from);
    if (saved) {
      app_log("copilot", LogLevel::info,
              "saved a Copilot artifact into the workspace: " + saved.value());
    }
    return saved;
  });
  return nullptr;
}

nlohmann::json copilot_artifact_save_as(Invocation& call) {
  std::string from = call.arg<std::string>("from");
  std::string to = call.arg<std::string>("to");
  capture_file_job(
      call, [from, to](const fs::path& dir) { return copilot::save_artifact_as(dir, from, to); });
  return nullptr;
}

nlohmann::json copilot_artifact_preview(Invocation& call) {
  std::string path = call.arg<std::string>("path");
  capture_file_job(call,
                   [path](const fs::path& dir) { return copilot::artifact_preview(dir, path); });
  return nullptr;
}

// The id with everything but ASCII letters, digits and "_" turned into "-" (one per character).
std::string file_stem(std::string_view id) {
  std::string stem;
  for (std::size_t i = 0; i < id.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(id[i]);
    // A lead byte swallows the continuation bytes after it, so a multi-byte character gives one
    // "-" and not one per byte: "é1.b" becomes "-1-b".
    if (c >= 0x80) {
      while (i + 1 < id.size() && (static_cast<unsigned char>(id[i + 1]) & 0xC0) == 0x80) ++i;
      stem += '-';
    } else {
      stem += std::isalnum(c) || c == '_' ? static_cast<char>(c) : '-';
    }
  }
  return stem;
}

// Takes a size as the page states it, which may be a fraction: 1536.7 gives 1536. Anything that is
// not a number, and zero or less, gives 0.
std::uint64_t whole_bytes(const json& value) {
  if (!value.is_number()) return 0;
  double number = value.get<double>();
  if (number <= 0) return 0;
  // The constant rounds to 2^64 as a double, so this catches the values that do not fit. It must
  // come before the cast, since converting a double out of range is undefined.
  if (number >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(number);
}

// Gives "" for a missing key, a value of another type, or a record that is no object. A discarded
// parse result is no object either, so callers may pass one without checking it first.
std::string string_member(const json& record, const char* key) {
  return record.is_object() && record.contains(key) && record[key].is_string()
             ? record[key].get<std::string>()
             : "";
}

// The pane's files are written on the blocking pool, never on the runtime's threads.
awaitable<std::optional<std::string>> write_on_pool(fs::path path, std::string bytes) {
  // Path and bytes are moved into the job, which owns them while it waits for a pool thread. The
  // result is empty on success and holds the failure sentence otherwise, so callers test it the
  // other way round from an outcome.
  std::function<std::optional<std::string>()> job = [path = std::move(path),
                                                     bytes = std::move(bytes)] {
    return base::write_file_atomic(path, bytes);
  };
  co_return co_await pane::on_pool(std::move(job));
}

awaitable<std::optional<std::string>> make_dirs_on_pool(fs::path folder) {
  std::function<std::optional<std::string>()> job = [folder = std::move(folder)] {
    return base::create_private_dirs(folder);
  };
  co_return co_await pane::on_pool(std::move(job));
}

// At one look every 250 ms this allows about 80 looks. The text for a timed-out capture spells out
// "20s" by hand and has to change together with this limit.
constexpr std::chrono::seconds kCaptureLimit{20};
constexpr std::chrono::milliseconds kCapturePoll{250};

// Works in two steps: captureArtifact starts the fetch inside the page, then capturedArtifact is
// asked again and again until the state is no longer "running". A fetch that went wrong comes back
// as a record with a failed state; a page that cannot be asked, an unreadable answer or a failed
// write fails the command.
awaitable<std::string> capture_image_body(App& app, std::string id) {
  // The id goes into script text, so it is encoded as a string literal: a quote inside it arrives
  // escaped and does not end the literal.
  std::string literal = json_literal(id);
  std::string started = pane::take(co_await pane::eval(
      app,
      "window.__qorCopilot ? window.__qorCopilot.captureArtifact(" + literal + ") : 'no-bridge'"));
  if (started == "no-such-artifact" || started == "no-bridge") {
    pane::fail("the page could not be asked for that image (" + started + ")");
  }
  copilot::CopilotArtifact artifact;
  artifact.id = id;
  artifact.source = "answer-image";
  auto deadline = std::chrono::steady_clock::now() + kCaptureLimit;
  json record;
  std::string state;
  for (;;) {
    std::string text = pane::take(co_await pane::eval(
        app, "JSON.stringify(window.__qorCopilot ? window.__qorCopilot.capturedArtifact(" +
                 literal + ") : {state:'no-bridge'})"));
    // Parsing with exceptions off gives a discarded value for bad text, which the next check turns
    // into a failure that quotes the text.
    record = json::parse(text, nullptr, false);
    if (record.is_discarded())
      pane::fail("the page's answer about " + id + " would not parse: " + text);
    // A record without a string state says nothing of how the fetch went.
    state = record.is_object() && record.contains("state") && record["state"].is_string()
                ? record["state"].get<std::string>()
                : "unknown";
    // Every state but "running" ends the wait. A page that loses its bridge halfway answers
    // "no-bridge", which ends below as "failed: no-bridge".
    if (state != "running") break;
    // Checked after the state was read, so a fetch that finished by the last look still counts
    // even when the time is already up.
    if (std::chrono::steady_clock::now() >= deadline) {
      artifact.state = "failed: the page was still fetching it after 20s";
      artifact.note = "reported rather than waited on forever";
      co_return copilot::artifact_json(artifact);
    }
    co_await pane::pause(kCapturePoll);
  }
  if (state == "too-large") {
    artifact.mime = string_member(record, "mime");
    // The record is known to be an object here, as its state was read from it; only the size may
    // be missing, and then it is 0.
    artifact.size = record.contains("size") ? whole_bytes(record["size"]) : 0;
    artifact.state = "too-large";
    artifact.note =
        "past the size the eval bridge will carry -- use Copilot's own download control and it "
        "will be captured whole";
    co_return copilot::artifact_json(artifact);
  }
  if (state != "done") {
    artifact.state = "failed: " + state;
    artifact.note = "the page could not hand the image over";
    co_return copilot::artifact_json(artifact);
  }
  // A missing "b64" member reaches the decoder as an empty string.
  copilot::PayloadDecode decoded = copilot::decode_page_base64(string_member(record, "b64"));
  if (!decoded.bytes) pane::fail(copilot::payload_not_base64_text(decoded.bad_byte));
  std::string mime = string_member(record, "mime");
  // The page's type is kept when it says something. With none, or the generic octet-stream, the
  // type is taken from the leading bytes, because the file extension below is chosen by it.
  if (mime.empty() || mime == "application/octet-stream") {
    mime = std::string(copilot::mime_from_magic(*decoded.bytes));
  }
  std::string name = file_stem(id) + "." + std::string(copilot::extension_for_mime(mime));
  // The file on disk carries the prefix "answer-", while the record's name goes without it, so the
  // two differ; path is the one that leads to the file.
  fs::path path = pane::capture_dir() / ("answer-" + name);
  bool file = id.starts_with("file");
  artifact.source = file ? "answer-file" : "answer-image";
  artifact.name = name;
  artifact.mime = mime;
  // Taken before the bytes are moved into the write below; afterwards the size would no longer be
  // there to read.
  artifact.size = decoded.bytes->size();
  artifact.path = path.string();
  artifact.url = string_member(record, "src");
  artifact.state = "complete";
  artifact.note =
      file ? "taken out of the link in the answer, which only works inside Copilot's page"
           : "read out of the answer, not downloaded";
  std::optional<std::string> failure = co_await write_on_pool(path, std::move(*decoded.bytes));
  // The record already says "complete" at this point, but it leaves this function only if the
  // write succeeded.
  if (failure) pane::fail(*failure);
  co_return copilot::artifact_json(artifact);
}

nlohmann::json copilot_capture_image(Invocation& call) {
  std::string id = call.arg<std::string>("id");
  App& app = call.app();
  pane::spawn(call, [&app, id = std::move(id)] { return capture_image_body(app, id); });
  return nullptr;
}

// Relies on pane::fail not returning: the value is dereferenced right after the check.
fs::path app_data_or_fail() {
  std::optional<fs::path> data = base::known_app_data_dir(kAppIdentifier);
  if (!data) pane::fail("no app data directory: unknown path");
  return *data;
}

// Only a missing folder fails the incident. The note is written first, then the page's reports,
// then the screenshot, each left out if it cannot be had, and "wrote" lists what really reached
// the disk.
awaitable<std::string> incident_body(App& app, std::string label, std::string note) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // A system clock set before 1970 would give a negative count; it is held at 0.
  std::int64_t seconds =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  fs::path dir = app_data_or_fail() / "incidents" / copilot::incident_folder_name(seconds, label);
  std::optional<std::string> unmade = co_await make_dirs_on_pool(dir);
  if (unmade) pane::fail(*unmade);
  // A file that cannot be written is left out of the list rather than failing the incident.
  std::vector<std::string> wrote;
  // A coroutine lambda that refers to locals of this body and is itself read again after each
  // suspension. Each call must be awaited here before the body ends; a call left running would use
  // locals that are gone.
  auto write = [&dir, &wrote](std::string_view name, std::string bytes) -> awaitable<void> {
    std::optional<std::string> failure = co_await write_on_pool(dir / name, std::move(bytes));
    if (!failure) wrote.emplace_back(name);
  };
  co_await write("what-happened.txt", std::move(note));
  for (const copilot::IncidentReport& report : copilot::incident_reports()) {
    pane::TextOutcome value = co_await pane::eval(app, std::string(report.expression));
    // A report whose expression could not be evaluated is skipped and the next one is still tried.
    if (value) co_await write(report.file, std::move(value).value());
  }
  pane::ReplyOutcome shot =
      co_await pane::cdp(app, "Page.captureScreenshot", "{\"format\":\"png\"}");
  if (shot && shot.value().ok) {
    json parsed = json::parse(shot.value().text, nullptr, false);
    copilot::PayloadDecode png = copilot::decode_page_base64(string_member(parsed, "data"));
    // A reply without image data comes through as an empty string; this check keeps it from
    // becoming an empty pane.png.
    if (png.bytes && !png.bytes->empty()) co_await write("pane.png", std::move(*png.bytes));
  }
  base::JsonWriter w;
  w.begin_object().key("dir").string(dir.string()).key("wrote").begin_array();
  for (const std::string& name : wrote) w.string(name);
  w.end_array().end_object();
  // The finished record is wrapped once more as a JSON string, so the caller gets text that it has
  // to parse, unlike the plain object that answer_html_body returns.
  co_return text_json(std::move(w).take());
}

nlohmann::json copilot_capture_incident(Invocation& call) {
  std::string label = call.arg<std::string>("label");
  std::string note = call.arg<std::string>("note");
  App& app = call.app();
  pane::spawn(call, [&app, label = std::move(label), note = std::move(note)] {
    return incident_body(app, label, note);
  });
  return nullptr;
}

// Writes the markup to a file and answers only its path and particulars, so the markup itself does
// not travel back in the reply.
awaitable<std::string> answer_html_body(App& app, std::uint32_t limit) {
  std::string text = pane::take(co_await pane::eval(
      app, "JSON.stringify(window.__qorCopilot ? window.__qorCopilot.answerHtml(" +
               std::to_string(limit) + ") : 'no-bridge')"));
  json got = json::parse(text, nullptr, false);
  // Without an "html" string there is nothing to write. The page's raw text, such as the quoted
  // word no-bridge, is then the command's answer and not its failure.
  if (got.is_discarded() || !got.is_object() || !got.contains("html") || !got["html"].is_string()) {
    co_return text_json(text);
  }
  fs::path data = app_data_or_fail();
  std::optional<std::string> unmade = co_await make_dirs_on_pool(data);
  if (unmade) pane::fail(*unmade);
  // The name is fixed, so each export takes the place of the one before.
  fs::path file = data / "copilot-answer.html";
  std::optional<std::string> failure = co_await write_on_pool(file, got["html"].get<std::string>());
  if (failure) pane::fail(*failure);
  // Only a whole number of zero or more counts; a negative, fractional or missing length is
  // reported as 0.
  std::uint64_t length = got.contains("length") && got["length"].is_number_unsigned()
                             ? got["length"].get<std::uint64_t>()
                             : 0;
  std::string state = string_member(got, "state");
  base::JsonWriter w;
  w.begin_object().key("length").number(length).key("path").string(file.string());
  // string_member gives "" both for a missing state and for an empty one, so the key is looked up
  // as well: missing means "ok", while an empty or non-string state stays "".
  w.key("state").string(state.empty() && !got.contains("state") ? "ok" : state);
  w.key("title").string(string_member(got, "title"));
  // The type is tested before get, which would throw on a value that is not a boolean; anything
  // but true reads as not truncated.
  w.key("truncated")
      .boolean(got.contains("truncated") && got["truncated"].is_boolean() &&
               got["truncated"].get<bool>());
  w.key("url").string(string_member(got, "url")).end_object();
  co_return std::move(w).take();
}

nlohmann::json copilot_answer_html(Invocation& call) {
  // Handed to the page's answerHtml, which gets 400000 when the caller names no limit.
  std::uint32_t limit = call.opt<std::uint32_t>("limit").value_or(400000);
  App& app = call.app();
  pane::spawn(call, [&app, limit] { return answer_html_body(app, limit); });
  return nullptr;
}

}  // namespace

QOR_REGISTER_COMMAND(copilot_capture_arm, copilot_capture_arm);
QOR_REGISTER_COMMAND(copilot_downloads, copilot_downloads);
QOR_REGISTER_COMMAND(copilot_artifact_save, copilot_artifact_save);
QOR_REGISTER_COMMAND(copilot_artifact_save_as, copilot_artifact_save_as);
QOR_REGISTER_COMMAND(copilot_artifact_preview, copilot_artifact_preview);
QOR_REGISTER_COMMAND(copilot_capture_image, copilot_capture_image);
QOR_REGISTER_COMMAND(copilot_capture_incident, copilot_capture_incident);
QOR_REGISTER_COMMAND(copilot_answer_html, copilot_answer_html);

}  // namespace qor::shell
