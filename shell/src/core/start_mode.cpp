/*
 * Derives the mode by searching the whole argument list, first element included, and gives its
 * name as text; the order of the checks decides precedence.
 */
#include "core/start_mode.h"

#include <algorithm>

namespace qor::shell {

StartMode start_mode(const std::vector<std::string>& args) {
  auto given = [&](std::string_view flag) {
    return std::find(args.begin(), args.end(), flag) != args.end();
  };
  if (given("--safe")) return StartMode::safe;
  if (given("--diagnose")) return StartMode::diagnose;
  return StartMode::normal;
}

std::string_view start_mode_name(StartMode mode) {
  switch (mode) {
    case StartMode::safe:
      return "safe";
    case StartMode::diagnose:
      return "diagnose";
    default:
      return "normal";
  }
}

}  // namespace qor::shell
