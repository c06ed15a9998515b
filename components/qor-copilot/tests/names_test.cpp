/*
 * Checks the names given to incident folders and the rules for which addresses the Copilot pane
 * may start at, load, show and be acted on. pane_addresses builds the PaneAddresses record that
 * the other address functions take. Those functions differ in strictness: sign-in hosts may be
 * shown, but a page on one is refused when something is to be sent to it.
 */
#include <gtest/gtest.h>

#include "qor/copilot/incident.h"
#include "qor/copilot/pane_address.h"

namespace qor::copilot {
namespace {

TEST(IncidentNames, LabelIsSanitisedNotShortened) {
  EXPECT_EQ(incident_folder_name(1700000000, ""), "1700000000-");
  EXPECT_EQ(incident_folder_name(1700000000, "stuck-send_2"), "1700000000-stuck-send_2");
  // Replacement works by character and not by byte: the two-byte letter gives one underscore and
  // the slash gives the other.
  EXPECT_EQ(incident_folder_name(5, "\xC3\xA9/"), "5-__");  // one letter outside ASCII, a slash
  EXPECT_EQ(incident_folder_name(5, "a b.c"), "5-a_b_c");
  // A time before the epoch is raised to 0, so the folder name does not start with a minus sign.
  EXPECT_EQ(incident_folder_name(-3, "x"), "0-x");
  ASSERT_EQ(incident_reports().size(), 4u);
  EXPECT_EQ(incident_reports().back().file, "composer.json");
}

// Builds the record without automation or overrides. It uses EXPECT because the ASSERT macros
// return without a value and so do not compile in a function that returns one.
PaneAddresses built_in() {
  auto pane = pane_addresses(false, nullptr, nullptr);
  EXPECT_TRUE(pane) << pane.error();
  return pane.value();
}

TEST(PaneAddress, BuiltInAndAutomationOverrides) {
  PaneAddresses pane = built_in();
  EXPECT_EQ(pane.start, kCopilotAppAddress);
  EXPECT_EQ(pane.scheme, "https");
  EXPECT_EQ(pane.host, "m365.cloud.microsoft");
  EXPECT_FALSE(pane.signin_hosts.empty());
  // The length alone is pinned here, so an accidental edit to the user agent shows up without the
  // text being repeated.
  EXPECT_EQ(kCopilotUserAgent.size(), 125u);

  // Overrides count only in automation runs.
  auto ignored = pane_addresses(false, "http://127.0.0.1:4000/chat", "a.test");
  EXPECT_EQ(ignored.value().host, "m365.cloud.microsoft");

  auto fixture = pane_addresses(true, "http://127.0.0.1:4000/chat", " a.test, B.test ,");
  ASSERT_TRUE(fixture);
  EXPECT_EQ(fixture.value().start, "http://127.0.0.1:4000/chat");
  EXPECT_EQ(fixture.value().scheme, "http");
  EXPECT_EQ(fixture.value().host, "127.0.0.1");
  // The list is split at commas, trimmed and put in lower case, and the empty piece after the last
  // comma is dropped. An empty host left in the list could not name a real sign-in page.
  EXPECT_EQ(fixture.value().signin_hosts, (std::vector<std::string>{"a.test", "b.test"}));

  EXPECT_FALSE(pane_addresses(true, "chat", nullptr));
}

TEST(PaneAddress, TheBridgeLearnsTheHostsFromItsMarker) {
  // The second sign-in host contains a quote on purpose, to show that hosts are escaped before
  // they are written into the script.
  PaneAddresses pane = pane_addresses(true, "http://127.0.0.1:4000/chat", "login.test,\"x").value();
  // The marker comment and the default object behind it are replaced together, so the script stays
  // valid with or without the replacement. A script without the marker comes back unchanged.
  EXPECT_EQ(bridge_with_hosts("a; var HOSTS = /*pane-hosts*/ { app: '', signIn: [] }; b", pane),
            "a; var HOSTS = {\"app\":\"127.0.0.1\",\"signIn\":[\"login.test\",\"\\\"x\"]}; b");
  EXPECT_EQ(bridge_with_hosts("no marker here", pane), "no marker here");
}

TEST(PaneAddress, NavigationLoadsTheCheckedSerialisation) {
  PaneAddresses pane = built_in();
  // The caller loads the returned text and not its own input, so the address checked is the
  // address used. Scheme and host come out in lower case, while another port, such as 8443, is
  // kept.
  struct Case {
    std::string_view url, loaded;
  } accepted[] = {
      {"https://m365.cloud.microsoft/chat?x=1#f", "https://m365.cloud.microsoft/chat?x=1#f"},
      {"https://M365.Cloud.Microsoft:8443/other", "https://m365.cloud.microsoft:8443/other"},
      {"HTTPS://m365.cloud.microsoft/", "https://m365.cloud.microsoft/"},
      // An escaped host is the host it decodes to, and that decoded form is what is loaded.
      {"https://m365.cloud.%6Dicrosoft/x", "https://m365.cloud.microsoft/x"},
  };
  for (const auto& c : accepted) {
    auto loaded = navigation_address(pane, c.url);
    ASSERT_TRUE(loaded) << c.url << ": " << loaded.error();
    EXPECT_EQ(loaded.value(), c.loaded);
  }

  const std::string only_host = " is allowed";
  struct Refusal {
    std::string_view url, error;
  } refused[] = {
      {"chat", "not a URL: relative URL without a base"},
      {"/chat", "not a URL: relative URL without a base"},
      {"https://evil.test/chat",
       "refusing to point the Copilot pane at https://evil.test/chat: only m365.cloud.microsoft "
       "is allowed"},
      {"about:blank",
       "refusing to point the Copilot pane at about:blank: only m365.cloud.microsoft is allowed"},
      // The user part is not the host, and no address with one is loaded.
      {"https://m365.cloud.microsoft@evil.test/",
       "refusing to point the Copilot pane at https://m365.cloud.microsoft@evil.test/: an address "
       "with a backslash, a space, a control character or a user name is not allowed"},
      // No downgrade to plain http on the right host.
      {"http://m365.cloud.microsoft/chat",
       "refusing to point the Copilot pane at http://m365.cloud.microsoft/chat: only https "
       "addresses are allowed"},
  };
  // The texts also fix which rule answers first. The address with a user part has a foreign host
  // as well, but it is refused for the user part.
  for (const auto& c : refused) {
    auto loaded = navigation_address(pane, c.url);
    ASSERT_FALSE(loaded) << c.url << " loaded " << loaded.value();
    EXPECT_EQ(loaded.error(), c.error);
  }

  // Addresses the engine would read as another host than this parser does, or with a user name.
  const std::string_view apart[] = {
      "https://evil.example\\@m365.cloud.microsoft/chat",
      "https://evil.example\\.m365.cloud.microsoft/chat",
      "https:\\\\evil.example/chat",
      "https://m365.cloud.microsoft/chat\\x",
      "https://m365.cloud.microsoft\t/chat",
      "https://m365.cloud.microsoft/c\nhat",
      "https://m365.cloud .microsoft/chat",
      "https://m365.cloud.microsoft\x7F/chat",
      "https://user@m365.cloud.microsoft/chat",
      "https://:@m365.cloud.microsoft/chat",
  };
  // The message quotes the address as it was given, control characters included. A space inside
  // the host gets this message too, not the "not a URL" one, and ":@" counts as a user name
  // although both of its parts are empty.
  for (std::string_view url : apart) {
    auto loaded = navigation_address(pane, url);
    ASSERT_FALSE(loaded) << url << " loaded " << loaded.value();
    EXPECT_EQ(loaded.error(), "refusing to point the Copilot pane at " + std::string(url) +
                                  ": an address with a backslash, a space, a control character "
                                  "or a user name is not allowed");
  }
  // The start address from an override has to pass the same test for backslashes, even in an
  // automation run.
  EXPECT_FALSE(pane_addresses(true, "http://a.test\\@127.0.0.1:4000/chat", nullptr));
}

TEST(PaneAddress, WhatThePaneMayShowAndActOn) {
  PaneAddresses pane = built_in();
  // A fixed sign-in host keeps the cases independent of the built-in list. Subdomains match only
  // after a dot, so eu.login.test is shown and evillogin.test is not. The port plays no part, but
  // plain http is refused for both kinds of host.
  pane.signin_hosts = {"login.test"};
  struct Case {
    std::string_view uri;
    bool shown;
  } cases[] = {
      {"https://m365.cloud.microsoft/chat", true},
      {"https://m365.cloud.microsoft:8443/x?y#z", true},
      {"https://login.test/oauth", true},
      {"https://eu.login.test/oauth", true},
      {"https://m365.cloud.microsoft.evil.test/chat", false},
      {"https://evillogin.test/", false},
      {"http://login.test/", false},
      {"http://m365.cloud.microsoft/chat", false},
      {"https://evil.example/@m365.cloud.microsoft/chat", false},
      {"https://evil.example\\@m365.cloud.microsoft/chat", false},
      {"https://u@m365.cloud.microsoft/chat", false},
      {"about:blank", false},
      {"data:text/html,x", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(pane_may_show(pane, c.uri), c.shown) << c.uri;
  // The start address is the program's own choice, whatever it is.
  pane.start = "file:///tmp/page.html";
  // The start address is matched as a whole, so its neighbour in the same folder stays refused.
  // Only start was changed; host is still the built-in one, which the refusals below name.
  EXPECT_TRUE(pane_may_show(pane, "file:///tmp/page.html"));
  EXPECT_FALSE(pane_may_show(pane, "file:///tmp/other.html"));

  EXPECT_EQ(foreign_page_refusal(pane, "https://m365.cloud.microsoft/chat/x"), std::nullopt);
  EXPECT_EQ(foreign_page_refusal(pane, "https://evil.example/chat"),
            "the Copilot pane shows evil.example, not m365.cloud.microsoft: nothing is sent to it");
  // This page may be shown, as the cases above prove, yet nothing is sent to it: acting on a page
  // requires the app host itself.
  EXPECT_EQ(foreign_page_refusal(pane, "https://login.test/oauth"),
            "the Copilot pane shows login.test, not m365.cloud.microsoft: nothing is sent to it");
  // An address without a host is named in full, and an empty one is called "no page", so the
  // message does not end up with a gap.
  EXPECT_EQ(foreign_page_refusal(pane, "about:blank"),
            "the Copilot pane shows about:blank, not m365.cloud.microsoft: nothing is sent to it");
  EXPECT_EQ(foreign_page_refusal(pane, ""),
            "the Copilot pane shows no page, not m365.cloud.microsoft: nothing is sent to it");
}

}  // namespace
}  // namespace qor::copilot
