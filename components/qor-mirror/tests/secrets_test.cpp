#include "qor/mirror/secrets.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <cstdio>
#include <random>
#include <string>

#include "qor/testing/secret_shapes.h"
#include "qor/testing/temp_tree.h"

namespace qor::mirror {
namespace {

// Tokens are made up here, at run time, so that no credential-shaped text lies in the repository
// for scanners and push protection to flag.
std::string token_chars(std::size_t count, unsigned seed, TokenTail tail = TokenTail::token) {
  static constexpr std::string_view alphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string_view from = alphabet;
  if (tail == TokenTail::lower_hex) from = "0123456789abcdef";
  if (tail == TokenTail::letters) from = alphabet.substr(0, 52);
  std::mt19937 random(seed);
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(from[random() % from.size()]);
  return out;
}

std::string what(std::string_view text) {
  auto found = mirror_scan_secrets(text);
  return found ? found->what : std::string();
}

TEST(SecretNames, EachRuleWithItsReasonAndThePieceAsWritten) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"keys/id_rsa.pub", "a private key (id_rsa.pub)"},
      {".env.local", "an environment file (.env.local)"},
      {"home/.SSH/config", "a credential directory (.SSH)"},
      {".git-credentials", "a credential file (.git-credentials)"},
      {"config/credentials.json", "named for a secret (credentials.json)"},
      {"tls/server.crt", "a key or certificate (server.crt)"},
      {"a/MySecrets/x.txt", "named for a secret (MySecrets)"},
      {".envrc", "matches the agent sandbox's secret rule"},
  };
  for (const auto& [path, reason] : cases) {
    EXPECT_EQ(mirror_secret_named_path(path).value_or("<none>"), reason) << path;
  }
  for (std::string_view plain : {"src/main.rs", "docs/.crt", "environment.ts", "keyboard.md"}) {
    EXPECT_FALSE(mirror_secret_named_path(plain)) << plain;
  }
}

TEST(SecretScan, EveryTokenRowAtItsBoundary) {
  unsigned seed = 1;
  for (const TokenRow& row : token_rows()) {
    std::string enough = std::string(row.prefix) + token_chars(row.at_least, seed, row.tail);
    std::string short_one =
        std::string(row.prefix) + token_chars(row.at_least - 1, seed++, row.tail);
    EXPECT_EQ(what("key = \"" + enough + "\""),
              std::string(row.description) + " \xe2\x80\x94 the published prefix, followed by " +
                  std::to_string(row.at_least) + " more characters")
        << row.prefix;
    // One character short is no prefix finding (a long prefix may still make a long run).
    EXPECT_FALSE(what("key = \"" + short_one + "\"").starts_with(row.description)) << row.prefix;
  }
}

TEST(SecretScan, TheCountIsTheWholeRunAndTheTableKeepsItsRows) {
  EXPECT_EQ(token_rows().size(), 56u);
  EXPECT_EQ(token_rows()[29].prefix, "osprine_");
  EXPECT_EQ(token_rows()[30].prefix, "velk_");
  std::string long_one = "ghp_" + token_chars(40, 7);
  EXPECT_EQ(what(long_one + " trailing"),
            "a GitHub personal access token \xe2\x80\x94 the published prefix, followed by 40 more "
            "characters");
}

TEST(SecretScan, RowsAfterTheTableCatchTheMeasuredMissesButNotTheirNearMisses) {
  const std::pair<std::string, std::string_view> hits[] = {
      {"AGE-SECRET-KEY-1" + token_chars(58, 3), "an age secret key"},
      {"PMAK-" + token_chars(24, 4) + "-" + token_chars(34, 5), "a Postman API key"},
      {"NRAK-" + token_chars(27, 6), "a New Relic user API key"},
      {"sq0atp-" + token_chars(22, 8), "a Square access token"},
      {"dapi" + token_chars(32, 9, TokenTail::lower_hex), "a Databricks token"},
  };
  for (const auto& [line, description] : hits) {
    EXPECT_TRUE(what(line).starts_with(description)) << line;
  }
  // Identifiers that merely begin like one of those prefixes are ordinary code.
  for (std::string_view plain :
       {"dapiEndpointConfigurationBuilder()",
        "from huggingface_hub import hf_hub_download_with_retries",
        "hf_downloadTheModelFromTheHubNow()", "AGE-SECRET-KEY-1abc", "let sq0atp = 1;",
        "vcp_settings_for_the_pipeline = 1", "cfk_cache_lookup_table_entries",
        "sk_test_helpers_for_checkout()", "_authToken=${NPM_TOKEN}", "account_id = 12345678901",
        "account_id = 1234567890123", "accounting: 123456789012x"}) {
    EXPECT_EQ(what(plain), "") << plain;
  }
}

TEST(SecretScan, TheEarlierTableRowWinsWhereverItStandsOnTheLine) {
  std::string line = "ghp_" + token_chars(20, 21) + " sk-ant-" + token_chars(15, 22) + " sk-ant-" +
                     token_chars(18, 23);
  EXPECT_EQ(
      what(line),
      "an Anthropic API key \xe2\x80\x94 the published prefix, followed by 18 more characters");
}

// One credential of the shape each rule of a well-kept scanner's recommended set looks for (made up
// here at run time), and each must be held back.
TEST(SecretScan, TheShapesAWellKeptScannerCatches) {
  auto hex = [](std::size_t n, unsigned seed) {
    return token_chars(n, seed, TokenTail::lower_hex);
  };
  const std::pair<std::string_view, std::string> shapes[] = {
      {"aws", "aws_access_key_id = AKIA" + token_chars(16, 31)},
      {"gcp", R"("private_key": "-----BEGIN PRIVATE KEY-----\nMIIE...")"},
      {"npm", "//registry.npmjs.org/:_authToken=npm_" + token_chars(36, 32)},
      {"privatekey", "-----BEGIN EC PRIVATE KEY-----"},
      {"basicauth", "https://deploy:" + token_chars(12, 33) + "@ci.example.com/x"},
      {"database-connection-string", "postgres://app:" + token_chars(10, 34) + "@db:5432/app"},
      {"slack", "xoxb-" + hex(12, 35) + "-" + hex(12, 36) + "-" + token_chars(24, 37)},
      {"sendgrid", "SG." + token_chars(22, 38) + "." + token_chars(43, 39)},
      {"shopify", "shpat_" + hex(32, 40)},
      {"github", "ghp_" + token_chars(36, 41)},
      {"gitlab", "glpat-" + token_chars(20, 42)},
      {"openai", "sk-proj-" + token_chars(48, 43)},
      {"anthropic", "sk-ant-api03-" + token_chars(93, 44) + "AA"},
      {"databricks", "dapi" + hex(32, 45)},
      {"figma", "figd_" + token_chars(40, 46)},
      {"docker", "dckr_pat_" + token_chars(27, 47)},
      {"groq", "gsk_" + token_chars(52, 48)},
      {"grafana", "glsa_" + token_chars(32, 49) + "_" + hex(8, 50)},
      {"hashicorp-vault", "hvs." + token_chars(95, 51)},
      {"linear", "lin_api_" + token_chars(40, 52)},
      {"notion", "ntn_" + std::string("12345678901") + token_chars(35, 53)},
      {"1password", "ops_ey" + token_chars(120, 54) + "fQ=="},
      {"cloudflare", "cfut_" + token_chars(40, 55) + hex(8, 56)},
      {"tailscale", "tskey-auth-" + token_chars(12, 57) + "-" + token_chars(30, 58)},
      {"vercel", "vcp_" + token_chars(24, 59)},
      {"stripe", "rk_test_" + token_chars(24, 60)},
      {"huggingface", "hf_" + token_chars(34, 61, TokenTail::letters)},
      {"npm _authToken", "//registry.npmjs.org/:_authToken=abc"},
      {"aws account id", "\"AccountId\": \"1234-5678-9012\""},
  };
  for (const auto& [rule, line] : shapes) EXPECT_NE(what(line), "") << rule;
}

// Regression: each of these was copied into the synchronised folder.
TEST(SecretScan, CredentialsOfConfigurationAndCodeShapes) {
  for (const qor::testing::SecretShape& shape : qor::testing::secret_shapes()) {
    EXPECT_NE(what(shape.text), "") << shape.name << ": " << shape.text;
  }
  EXPECT_EQ(what("password: " + token_chars(9, 70) + "7"),
            "a value set to `password` (10 characters)");
  EXPECT_EQ(
      what("const wallet = new Wallet(\"0x" + token_chars(64, 71, TokenTail::lower_hex) + "\");"),
      "64 hex characters, the length of a private key");
  // Code that names a credential and the values that only stand for one are not held back.
  for (std::string_view plain : {
           "  token: TokenResponse;",
           "password = request.form.get(\"password\")",
           "api_key = os.environ[\"API_KEY\"]",
           "std::string token = next_token(line);",
           "const password = self.password_field;",
           "auth = refreshedToken",
           "password: ${DB_PASSWORD}",
           "password: \"{{ vault_db_password }}\"",
           "password = \"********\"",
           "password: short",
           "if (token == \"abcdefghijkl\") return;",
           "max_tokens = 12345678",
           "password_file = /run/secrets/db-password",
           "secretName: tls-secret-for-ingress",
           "see https://example.com/a:b@c for the token",
           "12:30:45:00:00",
       }) {
    EXPECT_EQ(what(plain), "") << plain;
  }
  // A digest is no key; a Secret's fields outside its data are no credential.
  EXPECT_EQ(what("FROM node@sha256:" + token_chars(64, 72, TokenTail::lower_hex)), "");
  EXPECT_EQ(what("kind: Secret\nmetadata:\n  name: db-credentials-for-the-shop\ndata:\n"), "");
  EXPECT_EQ(mirror_scan_secrets("kind: Secret\ndata:\n\n  user: YWRtaW4=\n")->line, 4u);
}

// The entropy sentence goes to logs and the page whatever the locale the window runs in: a locale
// made here with a decimal comma must not turn "5.0" into "5,0".
TEST(SecretScan, TheEntropyFigureIsWrittenWithAPointUnderACommaLocale) {
  qor::testing::TempTree tree;
  tree.write("comma",
             "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
             "grouping 3;3\nEND LC_NUMERIC\n");
  std::string made = "localedef -c -i '" + (tree.path() / "comma").string() + "' -f UTF-8 '" +
                     (tree.path() / "xx_COMMA.UTF-8").string() + "' >/dev/null 2>&1";
  (void)std::system(made.c_str());  // -c: the categories left out give warnings, not a locale
  ::setenv("LOCPATH", tree.path().c_str(), 1);
  ASSERT_NE(::setlocale(LC_NUMERIC, "xx_COMMA.UTF-8"), nullptr) << "localedef made no locale";
  char printed[16];
  std::snprintf(printed, sizeof printed, "%.1f", 5.0);
  std::string found = what("x = aB3dE5gH7jK9mN1pQ2sT4vW6yZ8cF0hL");
  ::setlocale(LC_NUMERIC, "C");
  ::unsetenv("LOCPATH");
  EXPECT_STREQ(printed, "5,0");  // the locale is in force
  EXPECT_EQ(found, "32 characters, mixed case and digits, 5.0 bits per character");
}

TEST(SecretScan, PemMarkersAndUrlPasswords) {
  EXPECT_EQ(what("x\n-----BEGIN OPENSSH PRIVATE KEY-----\n"), "a PEM private-key block");
  EXPECT_EQ(mirror_scan_secrets("a\nb\n-----BEGIN PRIVATE KEY-----")->line, 3u);
  EXPECT_EQ(what("db = postgres://admin:hunter22@db.local/app"),
            "a password inside a URL (8 characters, after `admin:`)");
  for (std::string_view plain :
       {"postgres://admin:${DB_PASSWORD}@db/app", "postgres://admin:$PW@db/app",
        "postgres://admin:{pw}@db/app", "postgres://:pw@db/app", "postgres://admin:@db/app",
        "postgres://admin:pw@", "see https://example.com/a:b@c"}) {
    EXPECT_EQ(what(plain), "") << plain;
  }
}

TEST(SecretScan, HexRunsNeedACredentialWordAndEntropyRunsNeedAllThreeClasses) {
  std::string hex40 = token_chars(40, 11, TokenTail::lower_hex);
  EXPECT_EQ(what("TOKEN=" + hex40), "40 hex characters on a line naming a credential");
  EXPECT_EQ(what("commit " + hex40), "");
  std::string mixed32 = "aB3dE5gH7jK9mN1pQ2sT4vW6yZ8cF0hL";
  ASSERT_EQ(mixed32.size(), 32u);
  EXPECT_EQ(what("x = " + mixed32), "32 characters, mixed case and digits, 5.0 bits per character");
  EXPECT_EQ(what("x = " + mixed32.substr(1)), "");  // 31 characters are not looked at
  EXPECT_EQ(what("src/app/Main/Some/Long/Path/With/Many/Parts/x1.ts"), "");
  EXPECT_EQ(what("img = data:image/png;base64," + mixed32), "");
  // The base64 line still gets the PEM and prefix rules.
  EXPECT_TRUE(what(";base64, ghp_" + token_chars(20, 12)).starts_with("a GitHub"));
}

TEST(SecretScan, TheFirstLineWinsAndCarriageReturnsEndLines) {
  std::string text = "ok\r\npostgres://u:pw1@h/x\r\n-----BEGIN RSA PRIVATE KEY-----\r\n";
  auto found = mirror_scan_secrets(text);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->line, 2u);
  EXPECT_EQ(found->what, "a password inside a URL (3 characters, after `u:`)");
  EXPECT_FALSE(mirror_scan_secrets(""));
}

TEST(MirrorExtension, TheTextAfterTheLastDotOfTheFileName) {
  EXPECT_EQ(mirror_extension("a/b.tar.GZ"), "gz");
  EXPECT_EQ(mirror_extension(".bashrc"), "");
  EXPECT_EQ(mirror_extension("name."), "");
  EXPECT_EQ(mirror_extension("dir.d/Makefile"), "");
}

}  // namespace
}  // namespace qor::mirror
