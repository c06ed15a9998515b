/*
 * Names the folder for an incident and lists which page expressions to record in it, each with the
 * file name for its answer.
 */
#include "qor/copilot/incident.h"

#include "qor/base/utf8.h"

namespace qor::copilot {

std::string incident_folder_name(std::int64_t unix_seconds, std::string_view label) {
  std::string name = std::to_string(unix_seconds < 0 ? 0 : unix_seconds) + "-";
  for (std::size_t i = 0; i < label.size();) {
    // next_scalar moves i past a whole character, so a multi-byte letter becomes one underscore.
    // At second 12 the label "a/b é" gives "12-a_b__"; no slash or dot survives to change the
    // path.
    char32_t c = base::next_scalar(label, &i);
    bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_';
    name.push_back(kept ? static_cast<char>(c) : '_');
  }
  return name;
}

const std::vector<IncidentReport>& incident_reports() {
  static const std::vector<IncidentReport> reports = {
      {"diagnostics.txt", "window.__qorCopilot ? window.__qorCopilot.diagnostics() : 'no-bridge'"},
      {"uploads.json", "window.__qorCopilot ? window.__qorCopilot.uploads() : 'no-bridge'"},
      {"progress.json", "window.__qorCopilot ? window.__qorCopilot.progress() : 'no-bridge'"},
      {"composer.json",
       "window.__qorCopilot ? JSON.stringify({chars: window.__qorCopilot.composerChars()}) : "
       "'no-bridge'"},
  };
  return reports;
}

}  // namespace qor::copilot
