/*
 * Stamps each record with the wall clock and hands it to the installed sink, or writes it to
 * standard error when no sink takes it.
 */
#include "core/app_log.h"

#include <time.h>

#include <cstdio>
#include <string>
#include <utility>

#include "core/replaceable_callback.h"

namespace qor::shell {
namespace {

ReplaceableCallback<LogSink>& installed_sink() {
  // Built on first use, so logging works even from another file's static initialiser.
  static ReplaceableCallback<LogSink> sink;
  return sink;
}

long long now_unix_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace

void app_log(std::string_view category, LogLevel level, std::string_view message) {
  const long long ts = now_unix_ms();
  // The sink may emit an event, which may itself log on failure.
  if (installed_sink().use([&](const LogSink& sink) { sink(ts, category, level, message); })) {
    return;
  }
  // The fallback form carries no timestamp.
  log_to_stderr(category, level, message);
}

void log_to_stderr(std::string_view category, LogLevel level, std::string_view message) {
  // The line is built whole and written by one call, so records from different threads do not
  // interleave.
  std::string line = "[" + std::string(category) + "] " + std::string(log_level_name(level)) +
                     ": " + std::string(message) + "\n";
  std::fputs(line.c_str(), stderr);
}

LogSink set_log_sink(LogSink sink) { return installed_sink().replace(std::move(sink)); }

}  // namespace qor::shell
