#include "qor/mirror/secrets.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <cmath>
#include <vector>

#include "qor/base/text_case.h"
#include "qor/base/utf8.h"
#include "qor/workspace/secret_path.h"

namespace qor::mirror {

namespace {

// Rows 1-31 are the services' published credential prefixes; the rows after them are prefixes
// that a secret scanner catches and these rows once missed. A prefix that can open an ordinary
// identifier counts only its token's alphabet (see TokenTail), so plain code is not held back.
constexpr std::array<TokenRow, 56> kTokenRows = {{
    {"an Anthropic API key", "sk-ant-"},
    {"an OpenAI project key", "sk-proj-"},
    {"an OpenRouter key", "sk-or-v1-"},
    {"an AWS access key id", "AKIA"},
    {"an AWS temporary access key id", "ASIA"},
    {"a GitHub personal access token", "ghp_"},
    {"a GitHub OAuth token", "gho_"},
    {"a GitHub user-to-server token", "ghu_"},
    {"a GitHub server-to-server token", "ghs_"},
    {"a GitHub refresh token", "ghr_"},
    {"a GitHub fine-grained token", "github_pat_"},
    {"a GitLab personal access token", "glpat-"},
    {"a Slack bot token", "xoxb-"},
    {"a Slack user token", "xoxp-"},
    {"a Slack app token", "xapp-"},
    {"a Slack session token", "xoxs-"},
    {"a Slack incoming webhook", "hooks.slack.com/services/"},
    {"a Google API key", "AIza"},
    {"a Google OAuth access token", "ya29."},
    {"a SendGrid key", "SG."},
    {"a live Stripe secret key", "sk_live_"},
    {"a live Stripe restricted key", "rk_live_"},
    {"a Stripe webhook signing secret", "whsec_"},
    {"an npm access token", "npm_"},
    {"a DigitalOcean token", "dop_v1_"},
    {"a Shopify access token", "shpat_"},
    {"a Docker Hub token", "dckr_pat_"},
    {"a Figma token", "figd_"},
    {"a PyPI upload token", "pypi-AgEIcHlwaS5vcmc"},
    {"a Osprine API key", "osprine_"},
    {"a Velk API token", "velk_"},
    {"an age secret key", "AGE-SECRET-KEY-1"},
    {"a Postman API key", "PMAK-"},
    {"a New Relic user API key", "NRAK-"},
    {"a Square access token", "sq0atp-"},
    {"a Databricks token", "dapi", TokenTail::lower_hex},
    {"a Cloudflare API key", "cfk_", TokenTail::alnum},
    {"a Cloudflare user API token", "cfut_", TokenTail::alnum},
    {"a Cloudflare account API token", "cfat_", TokenTail::alnum},
    {"a Tailscale key", "tskey-"},
    {"a Vercel personal access token", "vcp_", TokenTail::alnum},
    {"a Vercel integration token", "vci_", TokenTail::alnum},
    {"a Vercel app access token", "vca_", TokenTail::alnum},
    {"a Vercel app refresh token", "vcr_", TokenTail::alnum},
    {"a Vercel AI Gateway key", "vck_", TokenTail::alnum},
    {"a Stripe test secret key", "sk_test_", TokenTail::alnum},
    {"a Stripe test restricted key", "rk_test_", TokenTail::alnum},
    {"a Hugging Face token", "hf_", TokenTail::letters, 34},
    {"a Mailgun API key", "key-", TokenTail::lower_hex, 32},
    {"a GitLab runner registration token", "GR1348941"},
    {"a GitLab runner authentication token", "glrt-"},
    {"a GitLab pipeline trigger token", "glptt-"},
    {"a GitLab deploy token", "gldt-"},
    {"a GitLab feed token", "glft-"},
    {"a GitLab agent token", "glagent-"},
    {"a GitLab OAuth application secret", "gloas-"},
}};

constexpr std::array<std::string_view, 7> kPemMarkers = {
    "-----BEGIN RSA PRIVATE KEY-----",       "-----BEGIN DSA PRIVATE KEY-----",
    "-----BEGIN EC PRIVATE KEY-----",        "-----BEGIN OPENSSH PRIVATE KEY-----",
    "-----BEGIN PGP PRIVATE KEY BLOCK-----", "-----BEGIN PRIVATE KEY-----",
    "-----BEGIN ENCRYPTED PRIVATE KEY-----",
};

constexpr std::array<std::string_view, 15> kCredentialWords = {
    "secret",     "token",   "password",   "passwd",    "apikey",
    "api_key",    "api-key", "access_key", "accesskey", "private_key",
    "privatekey", "auth",    "credential", "signing",   "bearer",
};

constexpr bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_token_char(char c) { return is_alnum(c) || c == '-' || c == '/' || c == '_'; }
// A table: the long-run test asks this of every byte of every line.
constexpr std::array<bool, 256> kRunChars = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    char ch = static_cast<char>(c);
    table[static_cast<std::size_t>(c)] =
        is_alnum(ch) || ch == '_' || ch == '-' || ch == '+' || ch == '/';
  }
  return table;
}();
bool is_run_char(char c) { return kRunChars[static_cast<unsigned char>(c)]; }
bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool in_tail(TokenTail tail, char c) {
  switch (tail) {
    case TokenTail::token:
      return is_token_char(c);
    case TokenTail::lower_hex:
      return is_lower_hex(c);
    case TokenTail::alnum:
      return is_alnum(c);
    case TokenTail::letters:
      return is_letter(c);
  }
  return false;
}

// memmem, not string_view::find: find stops at every byte equal to the needle's first one,
// and needles that open with a space, "-" or "_" stop on nearly every word of source text. Most
// lines lack the needle's first byte altogether, which one memchr tells before memmem is set up.
bool contains(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  if (text.empty()) return false;
  const void* first = ::memchr(text.data(), part[0], text.size());
  if (first == nullptr) return false;
  std::size_t from = static_cast<std::size_t>(static_cast<const char*>(first) - text.data());
  return ::memmem(text.data() + from, text.size() - from, part.data(), part.size()) != nullptr;
}

// The line in ASCII lower case, in a buffer each thread reuses: the scan lowers every line, and
// a branch-free loop into a kept buffer costs far less than a new string per line.
std::string_view lowered_line(std::string_view line) {
  thread_local std::string buffer;
  buffer.resize(line.size());
  // Plain pointers, so the compiler sees no aliasing and lowers many bytes per instruction.
  const auto* in = reinterpret_cast<const unsigned char*>(line.data());
  auto* out = reinterpret_cast<unsigned char*>(buffer.data());
  for (std::size_t i = 0, n = line.size(); i < n; ++i) {
    unsigned char c = in[i];
    out[i] = static_cast<unsigned char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
  }
  return buffer;
}

std::string_view file_name_of(std::string_view rel) {
  std::size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

std::optional<std::string_view> name_rule(std::string_view lower) {
  static constexpr std::array<std::string_view, 7> folders = {
      ".aws", ".ssh", ".kube", ".gnupg", ".azure", ".docker", ".config-secrets"};
  for (std::string_view f : folders) {
    if (lower == f) return "a credential directory";
  }
  if (lower == ".env" || lower.starts_with(".env.")) return "an environment file";
  for (std::string_view k : {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"}) {
    if (lower.starts_with(k)) return "a private key";
  }
  for (std::string_view f :
       {".npmrc", ".netrc", "_netrc", ".pypirc", ".dockercfg", ".git-credentials"}) {
    if (lower == f) return "a credential file";
  }
  if (contains(lower, "secret") || contains(lower, "credential")) return "named for a secret";
  std::string ext = mirror_extension(lower);
  for (std::string_view e : {"keystore", "kdbx", "pem", "key", "pfx", "p12", "jks", "asc", "gpg",
                             "ppk", "crt", "cer", "der"}) {
    if (ext == e) return "a key or certificate";
  }
  return std::nullopt;
}

// The rows by the first character of their prefix, in table order.
// The first two bytes of every prefix, so that most positions are passed over with one lookup.
struct PrefixIndex {
  std::array<std::vector<std::uint8_t>, 256> rows;
  std::bitset<65536> openings;
  PrefixIndex() {
    for (std::size_t r = 0; r < kTokenRows.size(); ++r) {
      std::string_view prefix = kTokenRows[r].prefix;
      rows[static_cast<unsigned char>(prefix[0])].push_back(static_cast<std::uint8_t>(r));
      openings.set(pair_at(prefix, 0));
    }
  }
  static std::size_t pair_at(std::string_view text, std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(text[at])) << 8 |
           static_cast<unsigned char>(text[at + 1]);
  }
};

// One pass over the line gives what a search per row gives: the earliest row in table order that
// has an occurrence followed by at least its count of tail characters, at its leftmost such
// occurrence.
std::optional<std::string> prefix_finding(std::string_view line) {
  static const PrefixIndex index;
  std::size_t best_row = kTokenRows.size();
  std::size_t best_count = 0;
  for (std::size_t at = 0; at + 1 < line.size(); ++at) {
    if (!index.openings[PrefixIndex::pair_at(line, at)]) continue;  // no range check per byte
    for (std::uint8_t r : index.rows[static_cast<unsigned char>(line[at])]) {
      if (r >= best_row) break;
      const TokenRow& row = kTokenRows[r];
      if (!line.substr(at).starts_with(row.prefix)) continue;
      std::size_t end = at + row.prefix.size();
      std::size_t count = 0;
      while (end + count < line.size() && in_tail(row.tail, line[end + count])) ++count;
      if (count >= row.at_least) {
        best_row = r;
        best_count = count;
        break;
      }
    }
  }
  if (best_row == kTokenRows.size()) return std::nullopt;
  return std::string(kTokenRows[best_row].description) +
         " \xe2\x80\x94 the published prefix, followed by " + std::to_string(best_count) +
         " more characters";
}

// An npm registry setting's "_authToken=" with a value that is not a variable, however short.
std::optional<std::string> npm_auth_finding(std::string_view line) {
  constexpr std::string_view key = "_authToken=";
  std::size_t at = line.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t value = at + key.size();
  if (value >= line.size() || line[value] == '$') return std::nullopt;
  return "an npm registry token (_authToken)";
}

// "account", "account_id" or "accountId" (any case, quoted or not) set with ":", "=" or "=>" to
// twelve digits, in groups of four that may be joined by "-": the form an AWS account id takes.
std::optional<std::string> account_id_finding(std::string_view line) {
  std::string_view text = lowered_line(line);
  if (!contains(text, "account")) return std::nullopt;
  auto is_space = [](char c) { return c == ' ' || c == '\t'; };
  auto is_quote = [](char c) { return c == '"' || c == '\''; };
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t at = text.find("account"); at != std::string_view::npos;
       at = text.find("account", at + 1)) {
    std::size_t i = at + 7;
    auto here = [&](std::string_view part) { return text.substr(i).starts_with(part); };
    if (here("_")) ++i;
    if (here("id")) i += 2;
    if (i < text.size() && is_quote(text[i])) ++i;
    while (i < text.size() && is_space(text[i])) ++i;
    if (here("=>")) {
      i += 2;
    } else if (here(":") || here("=")) {
      ++i;
    } else {
      continue;
    }
    while (i < text.size() && is_space(text[i])) ++i;
    if (i < text.size() && is_quote(text[i])) ++i;
    bool digits = true;
    for (int group = 0; group < 3 && digits; ++group) {
      for (int d = 0; d < 4 && digits; ++d, ++i) digits = i < text.size() && is_digit(text[i]);
      if (digits && group < 2 && here("-")) ++i;
    }
    if (!digits || (i < text.size() && (is_alnum(text[i]) || text[i] == '_'))) continue;
    return "an AWS account id";
  }
  return std::nullopt;
}

bool authority_stop(char32_t c) {
  return c == '"' || c == '\'' || c == '/' || c == '?' || base::is_unicode_white_space(c);
}

std::optional<std::string> url_password_finding(std::string_view line) {
  std::size_t from = 0;
  while (true) {
    std::size_t at = line.find("://", from);
    if (at == std::string_view::npos) return std::nullopt;
    from = at + 3;
    std::size_t i = from;
    std::size_t end = line.size();
    while (i < line.size()) {
      std::size_t here = i;
      if (authority_stop(base::next_scalar(line, &i))) {
        end = here;
        break;
      }
    }
    std::string_view authority = line.substr(from, end - from);
    std::size_t at_sign = authority.find('@');
    if (at_sign == std::string_view::npos) continue;
    std::size_t colon = authority.substr(0, at_sign).find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view user = authority.substr(0, colon);
    std::string_view password = authority.substr(colon + 1, at_sign - colon - 1);
    if (user.empty() || password.empty() || password[0] == '$' || password[0] == '{' ||
        contains(password, "${") || at_sign + 1 >= authority.size()) {
      continue;
    }
    return "a password inside a URL (" + std::to_string(base::utf8_scalar_count(password)) +
           " characters, after `" + std::string(user) + ":`)";
  }
}

// The words of a key, lower-cased: split at '_', '-', '.' and where a lower-case letter or digit
// meets a capital (apiKey, AWS_SECRET_ACCESS_KEY, spring.datasource.password).
std::vector<std::string> key_words(std::string_view key) {
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c == '_' || c == '-' || c == '.') {
      if (!words.back().empty()) words.emplace_back();
      continue;
    }
    bool capital = c >= 'A' && c <= 'Z';
    if (capital && i > 0 && !words.back().empty() &&
        ((key[i - 1] >= 'a' && key[i - 1] <= 'z') || (key[i - 1] >= '0' && key[i - 1] <= '9'))) {
      words.emplace_back();
    }
    words.back().push_back(capital ? static_cast<char>(c + 32) : c);
  }
  if (words.back().empty()) words.pop_back();
  return words;
}

// A key whose last word (or last two words, joined) names a credential: DB_PASSWORD, apiKey,
// aws_secret_access_key, client_secret. A key that only begins with one (password_file,
// token_count) names something else.
bool credential_key(std::string_view key) {
  static constexpr std::array<std::string_view, 12> kLast = {
      "password", "passwd", "pwd",    "pass",       "passphrase",  "secret",
      "token",    "auth",   "apikey", "credential", "credentials", "privatekey"};
  static constexpr std::array<std::string_view, 6> kLastTwo = {
      "apikey", "accesskey", "privatekey", "clientsecret", "secretkey", "signingkey"};
  std::vector<std::string> words = key_words(key);
  if (words.empty()) return false;
  const std::string& last = words.back();
  if (std::find(kLast.begin(), kLast.end(), last) != kLast.end()) return true;
  if (words.size() < 2) return false;
  std::string two = words[words.size() - 2] + last;
  return std::find(kLastTwo.begin(), kLastTwo.end(), two) != kLastTwo.end();
}

bool is_key_char(char c) { return is_alnum(c) || c == '_' || c == '-' || c == '.'; }

// A value that stands for a credential rather than being one: a variable, a template, a mask.
bool placeholder(std::string_view value) {
  char first = value.front();
  if (first == '$' || first == '{' || first == '<' || first == '%') return true;
  if (contains(value, "${") || contains(value, "{{")) return true;
  return value.find_first_not_of(value.front()) == std::string_view::npos;  // "********"
}

// An unquoted value that is code, not a credential: a call or index (getenv("X"), env[...]), or a
// name without digits that reads as a type or a variable (TokenResponse, self.password,
// token_value, refreshedToken). A lower-case word stays a credential (password: correcthorse).
bool code_value(std::string_view value) {
  if (value.find_first_of("()[]") != std::string_view::npos) return true;
  bool inner_capital = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c >= '0' && c <= '9') return false;
    if (!(is_letter(c) || c == '_' || c == '.')) return false;
    inner_capital = inner_capital || (i > 0 && c >= 'A' && c <= 'Z');
  }
  char first = value.front();
  return (first >= 'A' && first <= 'Z') || inner_capital ||
         value.find_first_of("_.") != std::string_view::npos || value == "undefined";
}

// A value of eight or more characters set to a credential-named key: key=value, key = "value",
// key: value (YAML), "key": "value" (JSON), key := value, 'key' => 'value', export KEY=value.
std::optional<std::string> credential_value_finding(std::string_view line) {
  std::size_t at = line.find_first_of("=:");
  // Each step resumes after what it read, so a line costs one pass however many keys it holds.
  for (; at != std::string_view::npos; at = line.find_first_of("=:", at + 1)) {
    char sep = line[at];
    char before = at > 0 ? line[at - 1] : '\0';
    char after = at + 1 < line.size() ? line[at + 1] : '\0';
    std::size_t value_at = at + 1;
    if (sep == '=') {
      if (before == '=' || before == '!' || before == '<' || before == '>' || before == ':' ||
          after == '=') {
        continue;  // a comparison, or the "=" of ":=" already seen
      }
      if (after == '>') ++value_at;  // =>
    } else {
      if (before == ':' || after == ':' || after == '/') continue;  // a scope, an address
      if (after == '=') ++value_at;                                 // :=
    }
    std::size_t key_end = at;
    while (key_end > 0 && (line[key_end - 1] == ' ' || line[key_end - 1] == '\t')) --key_end;
    if (key_end > 0 && (line[key_end - 1] == '"' || line[key_end - 1] == '\'')) --key_end;
    std::size_t key_start = key_end;
    while (key_start > 0 && is_key_char(line[key_start - 1])) --key_start;
    std::string_view key = line.substr(key_start, key_end - key_start);
    if (key.empty() || !credential_key(key)) continue;

    while (value_at < line.size() && (line[value_at] == ' ' || line[value_at] == '\t')) {
      ++value_at;
    }
    if (value_at >= line.size()) break;
    std::string_view value;
    std::size_t value_end = 0;
    char quote = line[value_at];
    bool quoted = quote == '"' || quote == '\'' || quote == '`';
    if (quoted) {
      value_end = line.find(quote, value_at + 1);
      if (value_end == std::string_view::npos) value_end = line.size();
      value = line.substr(value_at + 1, value_end - value_at - 1);
    } else {
      value_end = line.find_first_of(" \t,;", value_at);
      if (value_end == std::string_view::npos) value_end = line.size();
      value = line.substr(value_at, value_end - value_at);
    }
    bool excused = value.empty() || (!quoted && code_value(value)) ||
                   base::utf8_scalar_count(value) < 8 || placeholder(value);
    if (!excused) {
      return "a value set to `" + std::string(key) + "` (" +
             std::to_string(base::utf8_scalar_count(value)) + " characters)";
    }
    if (value_end >= line.size()) break;
    at = value_end;
  }
  return std::nullopt;
}

// A line of a PostgreSQL password file: host:port:database:user:password, the port digits or
// "*" (a ':' inside a field is written "\:").
std::optional<std::string> pgpass_finding(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size() && fields.size() < 4; ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == ':') {
      fields.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  if (fields.size() != 4 || start >= line.size()) return std::nullopt;
  auto plain = [](std::string_view field) {
    return !field.empty() && field.find_first_of(" \t\"'") == std::string_view::npos;
  };
  std::string_view port = fields[1];
  bool port_ok = port == "*" ||
                 (!port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos);
  bool host_named = fields[0].find_first_not_of("0123456789") != std::string_view::npos;
  if (!port_ok || !host_named || !plain(fields[0]) || !plain(fields[2]) || !plain(fields[3])) {
    return std::nullopt;
  }
  return std::string("a PostgreSQL password file line");
}

// A password hash as htpasswd and crypt write it: $apr1$, bcrypt's $2a$/$2b$/$2y$, SHA-crypt's
// $5$/$6$, or {SHA}, followed by its salt and hash.
std::optional<std::string> password_hash_finding(std::string_view line) {
  for (std::string_view mark : {"$apr1$", "$2a$", "$2b$", "$2y$", "$5$", "$6$", "{SHA}"}) {
    for (std::size_t at = line.find(mark); at != std::string_view::npos;
         at = line.find(mark, at + 1)) {
      std::size_t count = 0;
      for (std::size_t i = at + mark.size(); i < line.size(); ++i, ++count) {
        char c = line[i];
        if (!(is_alnum(c) || c == '.' || c == '/' || c == '$' || c == '+' || c == '=')) break;
      }
      if (count >= 16) return std::string("a password hash (") + std::string(mark) + ")";
    }
  }
  return std::nullopt;
}

bool embedded_data(std::string_view line) {
  return contains(line, ";base64,") || contains(line, "data:image/") || contains(line, " d=\"M");
}

// What a line names, each decided once per line and only when a run asks: a line of many long
// hex runs lowers and searches the line once, not once per run.
class LineWords {
 public:
  explicit LineWords(std::string_view line) : line_(line) {}
  bool credential() {
    if (!credential_) credential_ = names_any(kCredentialWords);
    return *credential_;
  }
  // Words of a line that names a digest, where a run of 64 hex digits is a hash, not a key.
  bool digest() {
    static constexpr std::array<std::string_view, 6> kDigestWords = {
        "sha256", "sha-256", "checksum", "digest", "hash", "integrity"};
    if (!digest_) digest_ = names_any(kDigestWords);
    return *digest_;
  }

 private:
  template <std::size_t N>
  bool names_any(const std::array<std::string_view, N>& words) const {
    std::string_view lowered = lowered_line(line_);
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return contains(lowered, word); });
  }

  std::string_view line_;
  std::optional<bool> credential_;
  std::optional<bool> digest_;
};

// The entropy with one digit after the point, in the C locale's form whatever the process locale
// (printf would write "5,0" under a comma locale).
std::string one_decimal(double value) {
  char text[32];
  auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
  return std::string(text, result.ptr);
}

// The finding of one run of 32 or more run characters, if it is one.
std::optional<std::string> run_finding(std::string_view run, LineWords& words) {
  std::size_t slashes = 0;
  bool all_hex = true, lower = false, upper = false, digit = false, joined = false;
  for (char c : run) {
    slashes += c == '/' ? 1 : 0;
    all_hex = all_hex && is_hex(c);
    lower = lower || (c >= 'a' && c <= 'z');
    upper = upper || (c >= 'A' && c <= 'Z');
    digit = digit || (c >= '0' && c <= '9');
    joined = joined || c == '_' || c == '-';
  }
  // A path is excused for its slashes, but not on a line that names a credential: secret keys
  // hold "/" as often as any base64 character.
  if (20 * slashes > run.size() && !words.credential()) return std::nullopt;
  std::string_view hex = run;
  if (hex.size() == 66 && (hex.starts_with("0x") || hex.starts_with("0X"))) hex.remove_prefix(2);
  bool hex_key = hex.size() == 64 && std::all_of(hex.begin(), hex.end(), is_hex);
  if (hex_key && (words.credential() || !words.digest())) {
    return "64 hex characters, the length of a private key";
  }
  if (all_hex) {
    if (words.credential()) {
      return std::to_string(run.size()) + " hex characters on a line naming a credential";
    }
    return std::nullopt;
  }
  if (lower && upper && digit) {
    std::array<std::size_t, 256> counts{};
    for (char c : run) ++counts[static_cast<unsigned char>(c)];
    double entropy = 0;
    for (std::size_t n : counts) {
      if (n == 0) continue;
      double p = static_cast<double>(n) / static_cast<double>(run.size());
      entropy -= p * std::log2(p);
    }
    if (entropy >= 4.25) {
      return std::to_string(run.size()) + " characters, mixed case and digits, " +
             one_decimal(entropy) + " bits per character";
    }
  }
  // A key of one letter case (a 40-character lower-case API key) beside a credential word; names
  // joined by "_" or "-" are identifiers, not keys.
  if ((lower || upper) && digit && !joined && words.credential()) {
    return std::to_string(run.size()) + " letters and digits on a line naming a credential";
  }
  return std::nullopt;
}

// The first run, left to right, that is a finding. Every run of 32 or more characters covers one
// of the positions 31, 63, 95, ...: only those are looked at, and a run is measured from there,
// so ordinary text (short words) costs one test per 32 bytes.
std::optional<std::string> long_run_finding(std::string_view line) {
  constexpr std::size_t kRun = 32;
  LineWords words(line);
  std::size_t at = kRun - 1;
  while (at < line.size()) {
    if (!is_run_char(line[at])) {
      at += kRun;
      continue;
    }
    std::size_t start = at;
    std::size_t end = at + 1;
    while (start > 0 && is_run_char(line[start - 1])) --start;
    while (end < line.size() && is_run_char(line[end])) ++end;
    if (end - start >= kRun) {
      if (auto found = run_finding(line.substr(start, end - start), words)) {
        return found;
      }
    }
    at = end + (kRun - 1 - end % kRun);  // the first such position at or after the run's end
  }
  return std::nullopt;
}

// A YAML document of kind Secret: every value under its data (or stringData) is a credential,
// base64 or plain, whatever its key is called.
bool names_kubernetes_secret(std::string_view text) {
  constexpr std::string_view kind = "kind: Secret";
  for (std::size_t at = text.find(kind); at != std::string_view::npos;
       at = text.find(kind, at + 1)) {
    std::size_t end = at + kind.size();
    if (end == text.size() || text[end] == '\n' || text[end] == '\r' || text[end] == ' ') {
      return true;
    }
  }
  return false;
}

// Follows the lines of a Secret: inside a data block, a "key: value" line is a finding.
class SecretDataBlock {
 public:
  std::optional<std::string> line(std::string_view line) {
    std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string_view::npos) return std::nullopt;  // blank lines keep the block
    std::string_view text = line.substr(indent);
    if (block_indent_ != kOutside && indent <= block_indent_) block_indent_ = kOutside;
    if (text == "data:" || text == "stringData:") {
      block_indent_ = indent;
      return std::nullopt;
    }
    if (block_indent_ == kOutside || text.starts_with('#')) return std::nullopt;
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view value = text.substr(colon + 1);
    std::size_t start = value.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::nullopt;
    return "a value under the data of a Kubernetes Secret (`" + std::string(text.substr(0, colon)) +
           "`)";
  }

 private:
  // The indent of the "data:" line of the block the lines are in (a plain number: GCC's optimiser
  // misreads an optional one here as uninitialised).
  static constexpr std::size_t kOutside = std::string_view::npos;
  std::size_t block_indent_ = kOutside;
};

// The texts that some tests need on a line, looked for once in the whole text: a test whose text
// the whole text lacks finds nothing on any of its lines and is not run line by line.
struct TextHas {
  bool pem = true;
  bool npm_auth = true;
  bool url = true;
  bool account = true;
  bool password_hash = true;
  bool kubernetes_secret = true;

  static TextHas of(std::string_view text) {
    TextHas has;
    has.pem = contains(text, "-----BEGIN ");
    has.npm_auth = contains(text, "_authToken=");
    has.url = contains(text, "://");
    has.account = contains(lowered_line(text), "account");
    has.password_hash = contains(text, "$") || contains(text, "{SHA}");
    has.kubernetes_secret = names_kubernetes_secret(text);
    return has;
  }
};

std::optional<std::string> line_finding(std::string_view line, const TextHas& has) {
  if (has.pem && contains(line, "-----BEGIN ")) {
    for (std::string_view marker : kPemMarkers) {
      if (contains(line, marker)) return "a PEM private-key block";
    }
  }
  if (auto found = prefix_finding(line)) return found;
  if (has.npm_auth) {
    if (auto found = npm_auth_finding(line)) return found;
  }
  if (has.url) {
    if (auto found = url_password_finding(line)) return found;
  }
  if (has.account) {
    if (auto found = account_id_finding(line)) return found;
  }

  // Embedded data only ever excuses a long run, so it is looked for only once one is found.
  std::optional<std::string> run = long_run_finding(line);
  if (run && !embedded_data(line)) return run;
  if (auto found = credential_value_finding(line)) return found;
  if (auto found = pgpass_finding(line)) return found;
  if (has.password_hash) return password_hash_finding(line);
  return std::nullopt;
}

}  // namespace

std::span<const TokenRow> token_rows() { return kTokenRows; }

std::string mirror_extension(std::string_view rel) {
  std::string_view name = file_name_of(rel);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return base::ascii_lower(name.substr(dot + 1));
}

std::optional<std::string> mirror_secret_named_path(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view piece = path.substr(start, slash - start);
    if (!piece.empty()) {
      if (auto reason = name_rule(base::ascii_lower(piece))) {
        return std::string(*reason) + " (" + std::string(piece) + ")";
      }
    }
    start = slash + 1;
  }
  if (workspace::is_secret_bearing_path(path)) return "matches the agent sandbox's secret rule";
  return std::nullopt;
}

std::optional<SecretFinding> mirror_scan_secrets(std::string_view text) {
  const TextHas has = TextHas::of(text);
  SecretDataBlock secret_data;
  std::uint64_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    if (auto what = line_finding(line, has)) return SecretFinding{*what, number};
    if (has.kubernetes_secret) {
      if (auto what = secret_data.line(line)) return SecretFinding{*what, number};
    }
    start = next;
  }
  return std::nullopt;
}

}  // namespace qor::mirror
