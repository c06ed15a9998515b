#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::shell {

inline constexpr std::chrono::milliseconds kMaxStartDelay{15000};

// The start delay asked for on the command line: the argument after the first "--start-delay-ms"
// (the whole argument, the program path included in the search), an unsigned 64-bit decimal with
// one optional "+", capped at 15 s. Nothing for an absent, empty or unusable value; a later
// "--start-delay-ms" is never looked at.
std::optional<std::chrono::milliseconds> start_delay(const std::vector<std::string>& args);

// Strict unsigned 64-bit decimal: one optional leading "+", then ASCII digits only.
std::optional<unsigned long long> parse_unsigned_decimal(std::string_view text);

// Whether "--dev-server" was given: a development build then loads its page from the Vite
// development server (app/, `npm run dev`) instead of the embedded one.
bool dev_server_asked(const std::vector<std::string>& args);

struct LaunchArgs {
  std::optional<std::string> start_folder;  // as written, not made absolute
  bool new_window = false;
};

// The walk over the arguments after the program path: the last "--workspace" decides (its next
// argument whatever it is, none when it is last); without one, the first bare argument that names
// an existing folder; "--new-window" sets new_window; other "-" arguments are ignored.
LaunchArgs read_launch_args(const std::vector<std::string>& args,
                            const std::function<bool(const std::string&)>& is_folder);

}  // namespace qor::shell
