#pragma once

#include <optional>
#include <string>

namespace qor::shell {

// Starts another process of this program for a new window: "--workspace" FOLDER, or
// "--new-window" alone. Detached in a session of its own with stdio on /dev/null; the starter
// does not wait, and the child is reaped when it ends so no zombie stays. Gives the failure text:
// the system's error when the program's own path cannot be found, else
// "could not start another Scrivlet: " + the system's error.
std::optional<std::string> launch_instance(const std::optional<std::string>& folder);

}  // namespace qor::shell
