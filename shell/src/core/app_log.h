#pragma once

#include <functional>
#include <string_view>

namespace qor::shell {

enum class LogLevel { info, warn, error };

std::string_view log_level_name(LogLevel level);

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
