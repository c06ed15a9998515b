// One stall capture: the folder, the program's part of the report, the collector, the record.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "qor/base/app_data.h"
#include "qor/base/atomic_file.h"
#include "qor/base/fd_io.h"
#include "qor/base/unique_fd.h"
#include "qor/base/utf8.h"
#include "qor/diag/collector.h"
#include "qor/diag/stall.h"

namespace qor::diag {
namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) { return base::utf8_decode_lossy(path.string()); }

// A value already wider than `width` is returned whole, never cut.
std::string right_aligned(std::uint64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), ' ');
  return digits;
}

// Appends to report.txt (the collector's note); errors are ignored.
void append_line(const fs::path& report, std::string_view line) {
  // Without O_CREAT a missing report stays missing, and O_NOFOLLOW refuses a report that has
  // become a link.
  base::UniqueFd fd(::open(report.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return;
  std::string text(line);
  text += '\n';
  (void)base::write_all(fd.get(), text);
}

}  // namespace

std::string stall_report_head(const ReportFacts& facts) {
  const DiagSnapshot& s = facts.snapshot;
  std::string text = "Scrivlet stall report\n";
  text += "why: " + facts.why + "\n";
  text += "version: " + facts.version + "\n";
  text += "mode: " + s.mode + "\n";
  text += "uptime: " + std::to_string(s.uptime_ms / 1000) + " s; last reply " +
          (s.has_answer ? std::to_string(s.last_pong_age_ms) : std::string("never")) +
          " ms ago; longest silence " + std::to_string(s.max_gap_ms) + " ms; stalls this run " +
          std::to_string(s.stall_count) + "\n";
  text += "window root: " + facts.window_root.value_or("(none)") + "\n";
  text += "\n== startup timeline (ms since process start) ==\n";
  for (const DiagMark& mark : s.marks) text += right_aligned(mark.ms, 8) + "  " + mark.name + "\n";
  text += "\n";
  return text;
}

// Keeps the `keep` folders whose names sort last. The names end in a millisecond time, so while
// those numbers have the same count of digits, name order is time order.
void prune_stall_folders(const fs::path& diag_dir, std::size_t keep) {
  std::error_code ec;
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(diag_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // is_directory follows links, so a link to a folder has to be ruled out separately.
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    if (it->path().filename().string().starts_with("stall-")) folders.push_back(it->path());
  }
  // A listing that broke off part way is not acted on; nothing is removed.
  if (ec) return;
  std::sort(folders.begin(), folders.end());
  // With 7 folders and a `keep` of 5, indexes 0 and 1 are removed and the loop stops at 2. The
  // index cannot pass the size, so the subtraction does not wrap even when `keep` is 0.
  for (std::size_t i = 0; folders.size() - i > keep; ++i) {
    std::error_code remove_ec;
    fs::remove_all(folders[i], remove_ec);
  }
}

// Fails only when the folder or the head of the report cannot be written. Trouble with the
// collector, the latest-capture record or the pruning still leaves a successful capture.
base::Outcome<StallRecord> capture_stall(const CaptureContext& context) {
  using Result = base::Outcome<StallRecord>;
  // Read once, so the folder's name and the record's when_ms carry the same time.
  std::uint64_t when = context.wall_ms();
  fs::path dir = context.diag_dir / ("stall-" + std::to_string(when));
  // Private like the rest of the app's folder: a report lists the user's processes and files.
  if (auto failure = base::create_private_dirs(dir)) return Result::failure(*failure);
  std::error_code ec;

  ReportFacts facts{context.why, context.version, context.snapshot(), context.window_root};
  fs::path report = dir / "report.txt";
  // The head is written before the collector is started, so there is a report to append to and
  // something to read even if the collector yields nothing.
  if (auto failure = base::write_file_atomic(report, stall_report_head(facts))) {
    return Result::failure(*failure);
  }

  fs::path script = dir / kCollectorFile;
  // write_file_atomic returns a value on failure, so this branch is the one where the script was
  // not written.
  if (base::write_file_atomic(script, collector_script())) {
    append_line(report, "(could not write the collector)");
  } else {
    (void)run_collector(context.collector, script, dir, report);
    fs::remove(script, ec);
  }

  StallRecord record{when, path_text(fs::absolute(dir, ec)), path_text(fs::absolute(report, ec)),
                     context.why, false};
  (void)base::write_file_atomic(last_stall_path(context.diag_dir), stall_record_json(record));
  // Pruning comes after the new folder exists, so that folder counts towards the limit.
  prune_stall_folders(context.diag_dir, kKeptStallFolders);
  if (context.log_warn) context.log_warn(context.why + "; report in " + record.dir);
  return Result::success(std::move(record));
}

}  // namespace qor::diag
