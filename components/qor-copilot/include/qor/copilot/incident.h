#pragma once

// Names of an incident capture: the folder made under "incidents" and the files written in it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qor::copilot {

// The folder name: the seconds since the epoch, "-", and the label with every character that is
// not an ASCII letter, digit, "-" or "_" (each non-ASCII character counted once) turned into "_".
std::string incident_folder_name(std::int64_t unix_seconds, std::string_view label);

// One report file of an incident and the guarded bridge expression that yields it.
struct IncidentReport {
  std::string_view file;
  std::string_view expression;
};

// The reports, in the order they are read and listed; "what-happened.txt" comes before them and
// "pane.png" after them.
const std::vector<IncidentReport>& incident_reports();

}  // namespace qor::copilot
