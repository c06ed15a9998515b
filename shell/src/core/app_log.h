#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qor::shell {

// A record's level: one of the three the program writes itself, or the level text another
// program gave its line (an agent may say "debug" or "trace"), which is kept as it was given.
class LogLevel {
 public:
  static const LogLevel info;
  static const LogLevel warn;
  static const LogLevel error;

  static LogLevel named(std::string_view name) { return LogLevel(name); }
  std::string_view name() const { return name_; }
  bool operator==(const LogLevel&) const = default;

 private:
  explicit LogLevel(std::string_view name) : name_(name) {}
  std::string name_;
};

inline const LogLevel LogLevel::info{"info"};
inline const LogLevel LogLevel::warn{"warn"};
inline const LogLevel LogLevel::error{"error"};

inline std::string_view log_level_name(const LogLevel& level) { return level.name(); }

// The one log path of the desktop program. Records go to the installed sink (the window's sink
// sends the event qor:log {ts, category, level, message} to the page); before a sink is installed
// they go to standard error. Safe to call from any thread. Never pass a credential in `message`.
void app_log(std::string_view category, LogLevel level, std::string_view message);

// Writes one record to standard error as "[category] level: message", the form of the records
// logged before a sink is installed.
void log_to_stderr(std::string_view category, LogLevel level, std::string_view message);

using LogSink = std::function<void(long long ts_ms, std::string_view category, LogLevel level,
                                   std::string_view message)>;

// Replaces the sink; an empty function restores the standard-error sink. Gives the previous sink,
// so tests can capture records and put the old sink back; it has finished every record it was
// given, and gets no more, by the time this returns.
LogSink set_log_sink(LogSink sink);

}  // namespace qor::shell
