/*
 * Decides where the Copilot pane starts, where it may be sent, which pages it may show and whether
 * the current page may be sent anything. pane_addresses fixes the scheme, host and sign-in hosts
 * once, and the other functions judge against that record. They read addresses through
 * parse_address, and a host match counts only together with the readable_apart and user name
 * checks.
 */
#include "qor/copilot/pane_address.h"

#include <glib.h>

#include <memory>

#include "qor/base/json_writer.h"
#include "qor/base/text_case.h"
#include "qor/base/utf8.h"

namespace qor::copilot {

namespace {

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// The scheme and host are lower case, so plain comparison is enough. An empty host stands for an
// address without one, such as about:blank.
struct ParsedAddress {
  std::string scheme;
  std::string host;
  std::string serialised;
  bool userinfo = false;
};

// Characters on which this parser (RFC 3986) and the engine's (the WHATWG URL rules) can read
// an address apart: the engine ends the host at a backslash and drops tabs and line breaks, so
// https://evil.test, a backslash, then @app/ is the app's host here and evil.test there.
bool readable_apart(std::string_view text) {
  for (char c : text) {
    // Where char is signed, a byte of 0x80 or more would be negative and pass for a control
    // character; the cast keeps non-ASCII letters out of this test.
    auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || byte <= 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// The path, query and fragment stay as written (kept encoded); the host is decoded by the parser,
// as a browser decodes it, and the address rebuilt from the parts is what the pane loads, so the
// host that was checked is the host that is loaded.
base::Outcome<ParsedAddress> parse_address(std::string_view text) {
  std::string owned(base::utf8_trim(text));
  if (owned.find(':') == std::string::npos || !g_uri_peek_scheme(owned.c_str())) {
    return base::Outcome<ParsedAddress>::failure("not a URL: relative URL without a base");
  }
  GError* error = nullptr;
  UriPtr uri(g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, &error));
  if (!uri) {
    // The message belongs to the GError, so it is copied before the error is freed.
    std::string why = error ? error->message : "it does not parse";
    if (error) g_error_free(error);
    return base::Outcome<ParsedAddress>::failure("not a URL: " + why);
  }
  ParsedAddress parsed;
  parsed.scheme = base::ascii_lower(g_uri_get_scheme(uri.get()));
  const char* host = g_uri_get_host(uri.get());
  parsed.host = host ? base::ascii_lower(host) : "";
  parsed.userinfo = g_uri_get_userinfo(uri.get()) != nullptr;
  UriPtr normal(g_uri_build(G_URI_FLAGS_ENCODED, parsed.scheme.c_str(),
                            g_uri_get_userinfo(uri.get()), host ? parsed.host.c_str() : nullptr,
                            g_uri_get_port(uri.get()), g_uri_get_path(uri.get()),
                            g_uri_get_query(uri.get()), g_uri_get_fragment(uri.get())));
  char* serialised = g_uri_to_string(normal.get());
  parsed.serialised = serialised;
  g_free(serialised);
  return base::Outcome<ParsedAddress>::success(std::move(parsed));
}

std::vector<std::string> split_hosts(std::string_view list) {
  std::vector<std::string> hosts;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string host = base::ascii_lower(base::utf8_trim(list.substr(0, comma)));
    if (!host.empty()) hosts.push_back(std::move(host));
    // The last entry must leave here: npos + 1 is 0, so remove_prefix would take nothing and the
    // loop would never end.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return hosts;
}

}  // namespace

// The overrides count only under automation. An empty url_override falls back to the built-in
// address, while an empty signin_override is obeyed and leaves no sign-in hosts.
base::Outcome<PaneAddresses> pane_addresses(bool automation, const char* url_override,
                                            const char* signin_override) {
  std::string_view start = kCopilotAppAddress;
  if (automation && url_override && *url_override) start = url_override;
  auto parsed = parse_address(start);
  if (!parsed || parsed.value().host.empty() || parsed.value().userinfo ||
      readable_apart(base::utf8_trim(start))) {
    return base::Outcome<PaneAddresses>::failure("the Copilot address " + std::string(start) +
                                                 " is not an absolute address with a host");
  }
  PaneAddresses pane;
  // Kept as written, not in the rebuilt form, because pane_may_show compares it with the shown
  // address character by character.
  pane.start = std::string(start);
  pane.scheme = parsed.value().scheme;
  pane.host = parsed.value().host;
  if (automation && signin_override) {
    pane.signin_hosts = split_hosts(signin_override);
  } else {
    // The identity service's work-or-school and personal-account sign-in hosts.
    pane.signin_hosts = {"login.microsoftonline.com", "login.live.com"};
  }
  return base::Outcome<PaneAddresses>::success(std::move(pane));
}

// Replaces the marker with an object such as {"app":"app.test","signIn":["login.test"]}. The
// marker must match the script's text exactly; without it the script is returned unchanged and
// keeps its empty hosts.
std::string bridge_with_hosts(std::string_view bridge, const PaneAddresses& pane) {
  constexpr std::string_view kMarker = "/*pane-hosts*/ { app: '', signIn: [] }";
  std::size_t at = bridge.find(kMarker);
  if (at == std::string_view::npos) return std::string(bridge);
  base::JsonWriter w;
  w.begin_object().key("app").string(pane.host).key("signIn").begin_array();
  for (const std::string& host : pane.signin_hosts) w.string(host);
  w.end_array().end_object();
  std::string out(bridge.substr(0, at));
  out += std::move(w).take();
  out += bridge.substr(at + kMarker.size());
  return out;
}

base::Outcome<std::string> navigation_address(const PaneAddresses& pane, std::string_view text) {
  const std::string refused = "refusing to point the Copilot pane at " + std::string(text);
  // Tested before the parse result is used, so that an address with a backslash or a space gets
  // the refusal that names the reason even when it does not parse.
  bool apart = readable_apart(base::utf8_trim(text));
  auto parsed = parse_address(text);
  if (!parsed && !apart) return base::Outcome<std::string>::failure(parsed.error());
  // The order matters: when apart is true the parse may have failed, and then there is no value to
  // read.
  if (apart || parsed.value().userinfo) {
    return base::Outcome<std::string>::failure(
        refused +
        ": an address with a backslash, a space, a control character or a user name "
        "is not allowed");
  }
  if (parsed.value().host.empty() || parsed.value().host != pane.host) {
    return base::Outcome<std::string>::failure(refused + ": only " + pane.host + " is allowed");
  }
  if (parsed.value().scheme != pane.scheme) {
    return base::Outcome<std::string>::failure(refused + ": only " + pane.scheme +
                                               " addresses are allowed");
  }
  // The rebuilt address is returned, not the caller's text, so what gets loaded is what was
  // checked.
  return base::Outcome<std::string>::success(std::move(parsed).value().serialised);
}

bool pane_may_show(const PaneAddresses& pane, std::string_view uri) {
  if (!pane.start.empty() && uri == pane.start) return true;
  if (readable_apart(uri)) return false;
  auto parsed = parse_address(uri);
  if (!parsed || parsed.value().userinfo || parsed.value().host.empty()) return false;
  const ParsedAddress& address = parsed.value();
  if (address.host == pane.host && address.scheme == pane.scheme) return true;
  // Sign-in pages need https even when the app's own address uses another scheme under automation.
  if (address.scheme != "https") return false;
  for (const std::string& signin : pane.signin_hosts) {
    // The sign-in host itself or a host below it ("eu.login.test" under "login.test").
    if (address.host == signin) return true;
    // The dot is what separates a subdomain from a longer name. For "eu.login.test" under
    // "login.test" the index is 13 - 10 - 1 = 2, a dot; "notlogin.test" has a "t" there and is
    // refused. The size test keeps the index from wrapping.
    if (address.host.size() > signin.size() && address.host.ends_with(signin) &&
        address.host[address.host.size() - signin.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// Stricter than pane_may_show: a sign-in page may be shown, but nothing is sent to it. An empty
// result means the page is the app's own; otherwise the text names the host shown, or the raw
// address when it has none.
std::optional<std::string> foreign_page_refusal(const PaneAddresses& pane,
                                                std::string_view current) {
  auto parsed = parse_address(current);
  bool own = parsed && !parsed.value().userinfo && !readable_apart(current) &&
             parsed.value().host == pane.host && parsed.value().scheme == pane.scheme;
  if (own) return std::nullopt;
  std::string shown =
      parsed && !parsed.value().host.empty() ? parsed.value().host : std::string(current);
  if (shown.empty()) shown = "no page";
  return "the Copilot pane shows " + shown + ", not " + pane.host + ": nothing is sent to it";
}

}  // namespace qor::copilot
