#pragma once

// What the pane is made from: its addresses (test runs may point it at a stand-in) and its
// folders in the application-data folder, which the pane never takes from the current folder.

#include <filesystem>
#include <string>

#include "core/app.h"
#include "qor/base/outcome.h"
#include "qor/copilot/pane_address.h"

namespace qor::shell::pane {

// The addresses of this process, read once (the overrides only with --automation).
const copilot::PaneAddresses& addresses(const App& app);

// "copilot-profile" in the application-data folder, made 0700; "unknown path" when that folder is
// not known, else the operating system's sentence.
base::Outcome<std::filesystem::path> profile_dir();

// The capture folder, or the command fails with its sentence.
std::filesystem::path capture_dir();

}  // namespace qor::shell::pane
