#pragma once

// The pane's download log and the listing of captured files. WebKit reports downloads on the
// pane's web context, which is made once per process and outlives every pane, so the log keeps
// filling after the pane is closed and opened again; it is process-wide for the same reason.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::copilot {

// One captured file, as every capture route answers it.
struct CopilotArtifact {
  std::string id;
  std::string source;
  std::string name;
  std::string mime;
  std::uint64_t size = 0;
  std::string path;
  std::string url;
  std::string state;
  std::string note;
};

// {"id":..,"source":..,"name":..,"mime":..,"size":..,"path":..,"url":..,"state":..,"note":..}
std::string artifact_json(const CopilotArtifact& artifact);
std::string artifacts_json(const std::vector<CopilotArtifact>& artifacts);

struct DownloadEntry {
  std::string guid;
  std::string url;
  std::string name;  // the suggested file name
  std::string state = "inProgress";
  std::uint64_t total = 0;
  std::uint64_t received = 0;
};

struct DownloadLogCopy {
  std::vector<DownloadEntry> entries;  // ascending by guid
  bool armed = false;
};

class DownloadLog {
 public:
  // One event of the pane's downloads: "Browser.downloadWillBegin" or
  // "Browser.downloadProgress" with its parameters as JSON text. Unreadable events, and events
  // without a guid, are dropped.
  void record(std::string_view event, std::string_view params_json);

  using Clock = std::chrono::steady_clock;

  // An accepted arm at `at`: the pane's downloads that begin within `kCaptureHold` of it are
  // captured. A download never arms, so any other download is the user's own.
  void set_armed(Clock::time_point at = Clock::now());
  // An arm was ever accepted in this process (the listing looks for logged files by guid).
  bool armed() const;
  // A download beginning at `now` goes into the capture folder.
  bool capturing(Clock::time_point now = Clock::now()) const;
  // The pane went away: its next downloads are the user's own until the next arm.
  void disarm();

  DownloadLogCopy copy() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, DownloadEntry> entries_;
  bool armed_ = false;
  std::optional<Clock::time_point> capture_until_;
};

// How long an arm keeps capturing: the page arms after each answer, and a download the user
// starts long after it is the user's own.
inline constexpr std::chrono::minutes kCaptureHold{2};

// The one log of this process.
DownloadLog& download_log();

// The parameters of Browser.setDownloadBehavior that send every download into `dir`.
std::string download_behavior_params(const std::filesystem::path& dir);

// The captured files: each logged download checked against the disk, then every other plain file
// in `dir` (image captures, folders and links left out).
std::vector<CopilotArtifact> list_downloads(const std::filesystem::path& dir,
                                            const DownloadLogCopy& log);

}  // namespace qor::copilot
