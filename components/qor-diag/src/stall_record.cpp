// last-stall.json: the record of the latest capture, read, dismissed, and the report it names.

#include <array>

#include "qor/base/atomic_file.h"
#include "qor/base/json_reader.h"
#include "qor/base/json_writer.h"
#include "qor/base/utf8.h"
#include "qor/diag/stall.h"

namespace qor::diag {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The position of a key here is the `field` number that parse_stall_record switches on, so the two
// must change together.
constexpr std::array<std::string_view, 5> kRecordKeys = {"whenMs", "dir", "report", "why", "seen"};
// Bit 0 belongs to the first key; the bit left clear is the one for "seen".
const base::JsonRecordShape kRecordShape{"StallRecord", kRecordKeys, 0b01111};

// Strips repeated marks, not just one. The result is a view into `text`, which must outlive it.
std::string_view drop_boms(std::string_view text) {
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

}  // namespace

std::string stall_record_json(const StallRecord& record) {
  base::JsonWriter w;
  w.begin_object().key("whenMs").number(record.when_ms);
  w.key("dir").string(record.dir).key("report").string(record.report);
  w.key("why").string(record.why).key("seen").boolean(record.seen).end_object();
  return std::move(w).take();
}

// Gives nothing for text that does not read as a record; the reader's error is dropped.
std::optional<StallRecord> parse_stall_record(std::string_view text) {
  auto read = [](base::JsonIn& in) {
    StallRecord record;
    base::read_record(in, kRecordShape, [&](std::size_t field) {
      switch (field) {
        case 0:
          record.when_ms = in.read_u64();
          break;
        case 1:
          record.dir = in.read_string();
          break;
        case 2:
          record.report = in.read_string();
          break;
        case 3:
          record.why = in.read_string();
          break;
        default:
          record.seen = in.read_bool();
      }
    });
    return record;
  };
  auto result = base::json_from_text(drop_boms(text), read);
  if (!result) return std::nullopt;
  return std::move(result).value();
}

std::filesystem::path last_stall_path(const std::filesystem::path& diag_dir) {
  return diag_dir / "last-stall.json";
}

// A missing file and a damaged one look the same to the caller: no record.
std::optional<StallRecord> load_last_stall(const std::filesystem::path& diag_dir) {
  std::string error;
  auto text = base::read_file(last_stall_path(diag_dir), &error);
  if (!text) return std::nullopt;
  return parse_stall_record(*text);
}

// Rewrites the whole record with only `seen` changed. Without a readable record nothing is
// written, so dismissing does not create the file.
void dismiss_last_stall(const std::filesystem::path& diag_dir) {
  auto record = load_last_stall(diag_dir);
  if (!record) return;
  record->seen = true;
  (void)base::write_file_atomic(last_stall_path(diag_dir), stall_record_json(*record));
}

// The report is found through the path stored in the record, not by searching diag_dir. No record
// gives the fixed "no report" text, while an unreadable report gives the read error.
base::Outcome<std::string> last_report_text(const std::filesystem::path& diag_dir) {
  auto record = load_last_stall(diag_dir);
  if (!record) return base::Outcome<std::string>::failure(std::string(kNoReportYet));
  std::string error;
  auto bytes = base::read_file(record->report, &error);
  if (!bytes) return base::Outcome<std::string>::failure(error);
  std::string text = base::utf8_decode_lossy(*bytes);
  std::string_view rest = drop_boms(text);
  // `at` counts bytes and `count` counts characters, so the cut cannot split a character. With a
  // limit of 3, "aébc" would stop at byte 4, after the "b". Leading byte order marks are dropped
  // first and do not use up the limit.
  std::size_t at = 0;
  std::size_t count = 0;
  while (at < rest.size() && count < kReportTextLimit) {
    (void)base::next_scalar(rest, &at);
    ++count;
  }
  return base::Outcome<std::string>::success(std::string(rest.substr(0, at)));
}

// Tells whether an earlier capture was recent enough to call this stall a repeat. A record made at
// or after the detection time belongs to the present stall, not an earlier one: with detection at
// 5000, a record at 5000 gives false, while one at 1000 seen at 6000 has an age of 5000 to hold
// against the window.
bool stall_is_repeat(const std::optional<StallRecord>& last, std::uint64_t detected_wall_ms,
                     std::uint64_t now_wall_ms) {
  if (!last || last->when_ms >= detected_wall_ms) return false;
  // If the clock was set back behind the record, the age becomes 0 instead of wrapping to a huge
  // number, so the stall still counts as a repeat.
  std::uint64_t age = now_wall_ms > last->when_ms ? now_wall_ms - last->when_ms : 0;
  return age < kRepeatWindowMs;
}

std::string_view stall_question_text(bool repeat) {
  if (repeat) {
    return "Scrivlet has stopped answering again. A report was saved.\n\nRestart this window in "
           "safe mode (no Copilot pane, no phone companion, no extra windows)? Your tabs and "
           "conversations are saved as you work.";
  }
  return "Scrivlet has not answered for 30 seconds. A report was saved.\n\nRestart this window? "
         "Your tabs and conversations are saved as you work.";
}

}  // namespace qor::diag
