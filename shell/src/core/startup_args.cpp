/*
 * Reads the start options from the raw argument list, each function making its own pass. Missing
 * or malformed values give an empty result, not an error.
 */
#include "core/startup_args.h"

#include <algorithm>
#include <limits>

namespace qor::shell {

std::optional<unsigned long long> parse_unsigned_decimal(std::string_view text) {
  // One leading plus is accepted: "+5" gives 5, while "+" and "++5" give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned long long value = 0;
  constexpr auto kMax = std::numeric_limits<unsigned long long>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, so value cannot wrap: with a 64-bit maximum, 1844674407370955161
    // may take a final 5 but not a 6.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::chrono::milliseconds> start_delay(const std::vector<std::string>& args) {
  auto it = std::find(args.begin(), args.end(), "--start-delay-ms");
  if (it == args.end() || ++it == args.end()) return std::nullopt;
  auto value = parse_unsigned_decimal(*it);
  if (!value) return std::nullopt;
  // Capped while still unsigned; a huge value could turn negative in the signed milliseconds
  // count.
  auto capped = std::min<unsigned long long>(*value, kMaxStartDelay.count());
  return std::chrono::milliseconds(capped);
}

bool dev_server_asked(const std::vector<std::string>& args) {
  // The program path is never the switch.
  return args.size() > 1 && std::find(args.begin() + 1, args.end(), "--dev-server") != args.end();
}

LaunchArgs read_launch_args(const std::vector<std::string>& args,
                            const std::function<bool(const std::string&)>& is_folder) {
  LaunchArgs launch;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--new-window") {
      launch.new_window = true;
    } else if (arg == "--workspace") {
      if (i + 1 < args.size()) {
        // Takes the next argument unchecked, even one starting with '-', and replaces any earlier
        // folder.
        launch.start_folder = args[++i];
      } else {
        launch.start_folder.reset();
      }
    } else if (arg.empty() || arg.front() == '-') {
      continue;
    } else if (!launch.start_folder && is_folder(arg)) {
      launch.start_folder = arg;
    }
  }
  return launch;
}

}  // namespace qor::shell
