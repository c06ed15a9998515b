// The mirror's scan beside secretlint with its recommended rules (tools/secretlint, installed by
// scripts/setup): on a corpus made here, at run time, with one made-up credential of each shape
// the rules look for, every line secretlint reports must be a line the mirror holds back for. The
// corpus also holds shapes of configuration and code that the rules pass over (a YAML password,
// a pgpass line, a Kubernetes Secret): the mirror holds those back as well.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "qor/base/base64.h"
#include "qor/mirror/secrets.h"
#include "qor/testing/secret_shapes.h"
#include "qor/testing/temp_tree.h"

namespace qor::mirror {
namespace {

namespace fs = std::filesystem;

class Chars {
 public:
  explicit Chars(unsigned seed) : random_(seed) {}
  std::string operator()(std::size_t count, std::string_view from = kAlnum) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(from[random_() % from.size()]);
    return out;
  }
  static constexpr std::string_view kAlnum =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static constexpr std::string_view kUpperDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static constexpr std::string_view kHex = "0123456789abcdef";
  static constexpr std::string_view kDigits = "0123456789";
  static constexpr std::string_view kBase64 =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";

 private:
  std::mt19937 random_;
};

struct CorpusFile {
  std::string name;
  std::string text;
  bool secretlint_shape = true;  // a shape of secretlint's own rules
};

// One file per shape: a few ordinary lines, then the credential.
std::vector<CorpusFile> make_corpus() {
  Chars c(20240611);
  const std::string_view hex = Chars::kHex;
  std::string pem_body;
  for (int i = 0; i < 4; ++i)
    pem_body += (i == 0 ? "MI" + c(62, Chars::kBase64) : c(64, Chars::kBase64)) + "\n";
  // A service-account token is base64 of a JSON object; one byte past a multiple of three ends
  // it in "fQ==".
  std::string account =
      "{\"email\":\"" + c(12) + "@example.invalid\",\"secretKey\":\"" + c(40) + "\"";
  while ((account.size() + 1) % 3 != 1) account += " ";
  account += "}";
  const std::pair<std::string_view, std::string> shapes[] = {
      {"1password", "OP_TOKEN=ops_" + base::base64_encode(account)},
      {"anthropic", "key: sk-ant-api03-" + c(93) + "AA"},
      {"aws-key-id", "aws_access_key_id = AKIA" + c(16, Chars::kUpperDigits)},
      {"aws-secret", "aws_secret_access_key = " + c(40, Chars::kBase64)},
      {"aws-account", "aws_account_id = " + c(4, Chars::kDigits) + "-" + c(4, Chars::kDigits) +
                          "-" + c(4, Chars::kDigits)},
      {"basicauth", "remote = https://deploy:" + c(12) + "@ci.example.com/x"},
      {"cloudflare-key", "CF=cfk_" + c(40) + c(8, hex)},
      {"cloudflare-user", "CF=cfut_" + c(40) + c(8, hex)},
      {"cloudflare-account", "CF=cfat_" + c(40) + c(8, hex)},
      {"mongodb", "mongodb+srv://app:" + c(14) + "@cluster0.example.net/db"},
      {"mysql", "mysql://app:" + c(14) + "@db.example.com:3306/shop"},
      {"postgres", "postgres://app:" + c(10) + "@db.example.com:5432/app"},
      {"databricks", "token = dapi" + c(32, hex)},
      {"docker", "dckr_pat_" + c(27)},
      {"figma", "figd_" + c(40)},
      {"github-classic", "ghp_" + c(36)},
      {"github-fine", "github_pat_" + c(82)},
      {"github-app", "ghs_" + c(6, Chars::kDigits) + "_" + c(20) + "." + c(30) + "." + c(20)},
      {"gitlab", "glpat-" + c(20)},
      {"grafana-cloud", "glc_" + c(40, Chars::kBase64)},
      {"grafana-service", "glsa_" + c(32) + "_" + c(8, hex)},
      {"groq", "gsk_" + c(52)},
      {"vault-service", "hvs." + c(95)},
      {"vault-batch", "hvb." + c(140)},
      {"vault-recovery", "hvr." + c(95)},
      {"huggingface", "HF=hf_" + c(34, Chars::kLetters)},
      {"linear", "lin_api_" + c(40)},
      {"notion", "ntn_" + c(11, Chars::kDigits) + c(35)},
      {"npm-token", "npm_" + c(36)},
      {"openai-project", "sk-proj-" + c(74) + "T3BlbkFJ" + c(74)},
      {"openai-legacy", "sk-" + c(20) + "T3BlbkFJ" + c(20)},
      {"privatekey",
       "-----BEGIN RSA PRIVATE KEY-----\n" + pem_body + "-----END RSA PRIVATE KEY-----"},
      {"sendgrid", "SG." + c(22) + "." + c(43)},
      {"shopify", "shpat_" + c(32)},
      {"shopify-partner", "shppa_" + c(32)},
      {"slack-bot", "xoxb-" + c(12, Chars::kDigits) + "-" + c(12, Chars::kDigits) + "-" + c(24)},
      {"slack-webhook", "https://hooks.slack.com/services/T" + c(10, Chars::kUpperDigits) + "/B" +
                            c(10, Chars::kUpperDigits) + "/" + c(24)},
      {"stripe-live", "sk_live_" + c(24)},
      {"stripe-test", "sk_test_" + c(24)},
      {"stripe-restricted", "rk_test_" + c(24)},
      {"tailscale", "tskey-auth-" + c(12) + "-" + c(30)},
      {"tailscale-client", "tskey-client-" + c(12) + "-" + c(30)},
      {"vercel-personal", "VERCEL=vcp_" + c(24)},
      {"vercel-integration", "vci_" + c(30)},
      {"vercel-app", "vca_" + c(40)},
      {"vercel-refresh", "vcr_" + c(40)},
      {"vercel-gateway", "vck_" + c(24)},
  };
  std::vector<CorpusFile> corpus;
  for (const auto& [name, line] : shapes) {
    corpus.push_back({std::string(name) + ".txt", "# settings\nname = demo\n" + line + "\n"});
  }
  // The registry setting is looked for in .npmrc files only.
  corpus.push_back({"npm/.npmrc",
                    "registry=https://registry.npmjs.org/\n"
                    "//registry.npmjs.org/:_authToken=" +
                        c(12) + "\n"});
  corpus.push_back({"gcp.json",
                    "{\n  \"type\": \"service_account\",\n  \"project_id\": \"demo\",\n"
                    "  \"private_key_id\": \"" +
                        c(40, hex) + "\",\n  \"private_key\": \"-----BEGIN PRIVATE KEY-----\\n" +
                        c(200, Chars::kBase64) +
                        "\\n-----END PRIVATE KEY-----\\n\",\n  \"client_email\": "
                        "\"a@demo.iam.gserviceaccount.com\"\n}\n"});
  for (qor::testing::SecretShape& shape : qor::testing::secret_shapes()) {
    corpus.push_back({"shapes/" + shape.rel, std::move(shape.text), false});
  }
  return corpus;
}

// secretlint's findings: corpus name -> the line ranges (from 1) it reports.
using Findings = std::map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>>;
Findings secretlint_findings(const fs::path& folder, const std::vector<CorpusFile>& corpus,
                             std::string* output) {
  std::string command = std::string("'") + QOR_SECRETLINT_BIN + "' --format json --secretlintrc '" +
                        (folder / ".secretlintrc.json").string() + "'";
  for (const CorpusFile& file : corpus) command += " '" + (folder / file.name).string() + "'";
  command += " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
  ::pclose(pipe);
  Findings found;
  nlohmann::json results = nlohmann::json::parse(*output, nullptr, false);
  if (!results.is_array()) return found;
  for (const auto& file : results) {
    std::string name =
        fs::path(file.value("filePath", "")).lexically_relative(folder).generic_string();
    for (const auto& message : file.value("messages", nlohmann::json::array())) {
      found[name].emplace_back(message["loc"]["start"]["line"].get<std::uint64_t>(),
                               message["loc"]["end"]["line"].get<std::uint64_t>());
    }
  }
  return found;
}

TEST(SecretScanBesideSecretlint, EveryLineItReportsIsHeldBack) {
  ASSERT_TRUE(fs::exists(QOR_SECRETLINT_BIN))
      << QOR_SECRETLINT_BIN << " is missing: scripts/setup installs it";
  testing::TempTree tree;
  fs::path folder = tree.mkdir("corpus");
  std::vector<CorpusFile> corpus = make_corpus();
  for (const CorpusFile& file : corpus) tree.write("corpus/" + file.name, file.text);
  // The recommended set as shipped, with the AWS rule's id scan (access key ids, account ids) on.
  tree.write("corpus/.secretlintrc.json", R"({"rules": [{
    "id": "@secretlint/secretlint-rule-preset-recommend",
    "rules": [{"id": "@secretlint/secretlint-rule-aws", "options": {"enableIDScanRule": true}}]
  }]})");

  std::string output;
  Findings found = secretlint_findings(folder, corpus, &output);
  ASSERT_FALSE(found.empty()) << output;
  for (const CorpusFile& file : corpus) {
    auto lines = found.find(file.name);
    std::optional<SecretFinding> ours = mirror_scan_secrets(file.text);
    ASSERT_TRUE(ours) << file.name << ": " << file.text;
    // A file of secretlint's own shapes that it passes over is a corpus mistake.
    if (lines == found.end()) {
      if (file.secretlint_shape) ADD_FAILURE() << file.name << " is not reported by secretlint";
      continue;
    }
    // The mirror stops at a file's first finding: it must lie in the first report's lines.
    auto [first, last] = *std::min_element(lines->second.begin(), lines->second.end());
    EXPECT_TRUE(ours->line >= first && ours->line <= last)
        << file.name << ": line " << ours->line << " (" << ours->what << "), secretlint " << first
        << "-" << last;
  }
}

}  // namespace
}  // namespace qor::mirror
