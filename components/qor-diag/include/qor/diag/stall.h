#pragma once

// Stall reports: a folder diag/stall-<whenMs> holding report.txt, whose first half the program
// writes from its counters and marks and whose second half the collector appends; the latest
// capture remembered in diag/last-stall.json; at most ten stall folders kept.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qor/base/outcome.h"
#include "qor/diag/counters.h"

namespace qor::diag {

inline constexpr std::string_view kCapturedByHand = "captured by hand";
inline constexpr std::size_t kKeptStallFolders = 10;
inline constexpr std::size_t kReportTextLimit = 200'000;  // characters handed to the page
inline constexpr std::string_view kNoReportYet = "no report yet";

struct StallRecord {
  std::uint64_t when_ms = 0;  // wall clock at the start of the capture; names the folder
  std::string dir;            // the stall folder
  std::string report;         // its report.txt
  std::string why;
  bool seen = false;  // the user dismissed it
};

// One compact object {whenMs, dir, report, why, seen}: last-stall.json and the command replies.
std::string stall_record_json(const StallRecord& record);
// Leading byte-order marks are dropped; whenMs, dir, report and why are required, seen may be
// missing (false), other keys are ignored. Nothing for anything else.
std::optional<StallRecord> parse_stall_record(std::string_view text);

std::filesystem::path last_stall_path(const std::filesystem::path& diag_dir);
// diag_load_last_stall: nothing when the file is missing, unreadable or not a record.
std::optional<StallRecord> load_last_stall(const std::filesystem::path& diag_dir);
// diag_dismiss: the record, when there is one, becomes seen; write errors are ignored.
void dismiss_last_stall(const std::filesystem::path& diag_dir);
// diag_report_text: the record's report.txt, UTF-8 with invalid bytes replaced, leading
// byte-order marks dropped, cut to its first 200,000 characters. Fails with "no report yet"
// without a record, else with the read error's text.
base::Outcome<std::string> last_report_text(const std::filesystem::path& diag_dir);

struct ReportFacts {
  std::string why;
  std::string version;
  DiagSnapshot snapshot;  // mode and marks included
  std::optional<std::string> window_root;
};
// The program's part of report.txt, every line ending in a line feed.
std::string stall_report_head(const ReportFacts& facts);

// Deletes the oldest "stall-" folders of `diag_dir` (by name) until at most `keep` remain; files
// and other folders are never touched; failures are ignored.
void prune_stall_folders(const std::filesystem::path& diag_dir, std::size_t keep);

// How a capture runs its collector; see collector.h.
struct CollectorLaunch {
  std::string shell = "/bin/sh";
  std::chrono::milliseconds limit{60000};
};

struct CaptureContext {
  std::filesystem::path diag_dir;
  std::string why;
  std::string version;
  std::optional<std::string> window_root;
  std::function<std::uint64_t()> wall_ms;  // unix_time_ms
  std::function<DiagSnapshot()> snapshot;  // counters, mode and marks at the moment
  CollectorLaunch collector;
  // The warn line "<why>; report in <dir>" under "diag".
  std::function<void(std::string_view)> log_warn;
};

// diag_capture_stall: creates the stall folder, writes the program's part of report.txt, writes
// and runs the collector (then deletes it), records last-stall.json, prunes, logs and gives the
// record. Fails with the file system's text when the folder or report.txt cannot be written.
base::Outcome<StallRecord> capture_stall(const CaptureContext& context);

// The stall question: a repeat when a record of an earlier stall (made before the current stall
// was detected, `detected_wall_ms`) is younger than ten minutes at `now_wall_ms`.
inline constexpr std::uint64_t kRepeatWindowMs = 600'000;
bool stall_is_repeat(const std::optional<StallRecord>& last, std::uint64_t detected_wall_ms,
                     std::uint64_t now_wall_ms);
std::string_view stall_question_text(bool repeat);
inline constexpr std::string_view kRestartButton = "Restart this window";
inline constexpr std::string_view kKeepWaitingButton = "Keep waiting";

}  // namespace qor::diag
