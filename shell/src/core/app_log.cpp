#include "core/app_log.h"

#include <time.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace qor::shell {
namespace {

std::mutex sink_mutex;
LogSink& installed_sink() {
  static LogSink sink;
  return sink;
}

long long now_unix_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::info: return "info";
    case LogLevel::warn: return "warn";
    case LogLevel::error: return "error";
  }
  return "info";
}

void app_log(std::string_view category, LogLevel level, std::string_view message) {
  LogSink sink;
  {
    std::lock_guard lock(sink_mutex);
    sink = installed_sink();
  }
  long long ts = now_unix_ms();
  // The sink is called outside the lock: it may emit an event, which may itself log on failure.
  if (sink) {
    sink(ts, category, level, message);
    return;
  }
  std::string line = "[" + std::string(category) + "] " + std::string(log_level_name(level)) +
                     ": " + std::string(message) + "\n";
  std::fputs(line.c_str(), stderr);
}

LogSink set_log_sink(LogSink sink) {
  std::lock_guard lock(sink_mutex);
  return std::exchange(installed_sink(), std::move(sink));
}

}  // namespace qor::shell
