/*
 * Checks the fixed facts the shell reports about itself: the build information as JSON, the main
 * window's settings and the release content security policy. Only the build information depends on
 * the environment, through two variables that its test sets for each case.
 */
#include "core/app_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

namespace qor::shell {
namespace {

TEST(BuildInfo, AnswersItsSevenMembersInOrder) {
  struct Case {
    const char* computername;
    const char* hostname;
    const char* host;
  };
  // COMPUTERNAME wins when both are set, and HOSTNAME is used when it is absent. With neither, or
  // with a name that isn't valid UTF-8, the host is an empty string.
  const Case cases[] = {
      {nullptr, "builder", "builder"},
      {"DESK-1", "builder", "DESK-1"},
      {nullptr, nullptr, ""},
      {nullptr, "bad\xff", ""},
  };
  for (const Case& c : cases) {
    c.computername ? setenv("COMPUTERNAME", c.computername, 1) : unsetenv("COMPUTERNAME");
    c.hostname ? setenv("HOSTNAME", c.hostname, 1) : unsetenv("HOSTNAME");
    // ordered_json keeps the members as written; plain json would sort them and hide their real
    // order.
    auto info = nlohmann::ordered_json::parse(build_info_json());
    std::vector<std::string> keys;
    for (auto& [key, value] : info.items()) {
      keys.push_back(key);
      EXPECT_TRUE(value.is_string()) << key;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "version", "gitSha", "target", "profile",
                                              "webkitgtk", "host"}));
    EXPECT_EQ(info["host"], c.host);
    EXPECT_EQ(info["version"], "1.48.0");
  }
  unsetenv("COMPUTERNAME");
  unsetenv("HOSTNAME");
}

TEST(AppConfig, DescribesTheFramelessMainWindow) {
  AppConfig config = build_app_context();
  EXPECT_EQ(config.window.label, "main");
  EXPECT_EQ(config.window.title, "Scrivlet");
  EXPECT_EQ(config.window.width, 1400);
  EXPECT_EQ(config.window.height, 900);
  EXPECT_EQ(config.window.min_width, 800);
  EXPECT_EQ(config.window.min_height, 600);
  EXPECT_TRUE(config.window.center);
  EXPECT_FALSE(config.window.decorations);
}

TEST(ReleasePolicy, AllowsScriptsOnlyFromOurOwnOrigin) {
  std::string csp = release_content_security_policy();
  // The semicolon in the pattern shows that no further script source follows these two.
  EXPECT_NE(csp.find("script-src 'self' qor://localhost;"), std::string::npos);
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  EXPECT_NE(csp.find("connect-src 'self' qor://localhost https://api.anthropic.com"),
            std::string::npos);
}

}  // namespace
}  // namespace qor::shell
