#pragma once

#include <string>
#include <string_view>

namespace qor::shell {

// The main window as the configuration record gives it; the window layer creates it at start.
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Scrivlet";
  double width = 1400;
  double height = 900;
  double min_width = 800;
  double min_height = 600;
  bool center = true;
  bool decorations = false;  // the page draws its own title bar
  bool resizable = true;
};

struct PackageInfo {
  std::string name = "Quorvane";
  std::string version;
  std::string package_name = "qor-shell";
  std::string description = "wires the core library to the shell's commands and events";
};

// Everything the program needs to set itself up, compiled in; built once at start on the
// configuration thread.
struct AppConfig {
  std::string product_name = "Quorvane";
  std::string identifier;
  WindowConfig window;
  PackageInfo package;
  // The origin the page is served from and the only one the main view may show.
  std::string origin = "qor://localhost";
  // Set in release builds: the page's Content-Security-Policy.
  std::string content_security_policy;
};

AppConfig build_app_context();

// "1.48.0"
std::string_view app_version_string();

// The build_info answer as JSON text, members in their fixed order: name, version, gitSha,
// target, profile, webkitgtk, host (HOSTNAME, or "" when unset or not UTF-8).
std::string build_info_json();

// The policy the release page is served with: scripts from our own origin only; connections to
// our own origin and the hosts the in-page agent needs.
std::string release_content_security_policy();

}  // namespace qor::shell
