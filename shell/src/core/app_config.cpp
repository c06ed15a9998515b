/*
 * Gathers the values compiled into the program into the start-up configuration and the build
 * report. The report takes its name and version from the same sources as the configuration, and
 * adds a host name read from the environment on each call.
 */
#include "core/app_config.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/app_identity.h"
#include "core/build_config.h"

namespace qor::shell {
namespace {

// The JSON library's dump throws on malformed UTF-8 by default, so a trial dump serves as the
// check.
bool valid_utf8(std::string_view text) {
  try {
    (void)nlohmann::json(std::string(text)).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

std::string_view app_version_string() { return QOR_BUILD_VERSION; }

std::string release_content_security_policy() {
  return "default-src 'self' qor://localhost; "
         "script-src 'self' qor://localhost; "
         "style-src 'self' qor://localhost 'unsafe-inline'; "
         "img-src 'self' qor://localhost data: blob:; "
         "font-src 'self' qor://localhost data:; "
         "connect-src 'self' qor://localhost https://api.anthropic.com; "
         "object-src 'none'; base-uri 'self'; frame-ancestors 'none'";
}

AppConfig build_app_context() {
  AppConfig config;
  config.identifier = std::string(kAppIdentifier);
  config.package.version = std::string(app_version_string());
  // Other builds leave the policy empty.
  if (QOR_BUILD_RELEASE) config.content_security_policy = release_content_security_policy();
  return config;
}

std::string build_info_json() {
  std::string host_text;
  for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
    const char* value = std::getenv(name);
    // A malformed value would make the final dump throw, so it is passed over and the next
    // variable is tried.
    if (value != nullptr && valid_utf8(value)) {
      host_text = value;
      break;
    }
  }
  // The ordered variant writes members as inserted; plain json would sort them by name.
  nlohmann::ordered_json info;
  info["name"] = build_app_context().package.name;
  info["version"] = std::string(app_version_string());
  info["gitSha"] = QOR_BUILD_GIT_SHA;
  info["target"] = QOR_BUILD_TARGET;
  info["profile"] = QOR_BUILD_PROFILE;
  info["webkitgtk"] = QOR_BUILD_WEBKITGTK_VERSION;
  info["host"] = host_text;
  return info.dump();
}

}  // namespace qor::shell
