#pragma once

// Files holding one credential each, of the shapes configuration and code put them in (a YAML or
// properties password, a pgpass line, an htpasswd hash, a Kubernetes Secret, service keys), for
// the tests of the mirror's secret scan and of the mirror commands. The credentials are made up
// here at run time, so that no credential-shaped text lies in the repository.

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace qor::testing {

struct SecretShape {
  std::string name;  // the shape, for failure messages
  std::string rel;   // a file name the mirror would copy were it not for its content
  std::string text;
};

inline std::vector<SecretShape> secret_shapes(unsigned seed = 4711) {
  std::mt19937 random(seed);
  auto chars = [&](std::size_t count, std::string_view from) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(from[random() % from.size()]);
    return out;
  };
  const std::string_view alnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string_view lower_digits = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::string_view hex = "0123456789abcdef";
  const std::string_view base64 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+";
  auto word = [&](std::size_t count) { return chars(count, "abcdefghijklmnopqrstuvwxyz"); };
  // A secret key of AWS's form with three '/' in it.
  std::string slashed = chars(9, base64) + "/" + chars(9, base64) + "/" + chars(9, base64) + "/" +
                        chars(10, base64) + "7";
  return {
      {"YAML password", "config.yaml", "db:\n  host: db.local\n  password: " + word(14) + "\n"},
      {"JSON client secret", "oauth.json",
       "{\n  \"client_id\": \"shop\",\n  \"client_secret\": \"" + chars(24, alnum) + "\"\n}\n"},
      {"environment line", "deploy.sh", "export DB_PASS=" + chars(11, alnum) + "9\n"},
      {"Spring datasource password", "application.properties",
       "spring.datasource.url=jdbc:postgresql://db/shop\nspring.datasource.password=" +
           chars(11, alnum) + "3\n"},
      {"pgpass line", "pgpass.txt", "db.example.com:5432:shop:app:" + chars(16, alnum) + "\n"},
      {"htpasswd hash", "users.txt",
       "alice:$apr1$" + chars(8, alnum) + "$" + chars(22, alnum) + "\n"},
      {"lower-case API key", "settings.ini",
       "[service]\napi_key = " + chars(40, lower_digits) + "\n"},
      {"Kubernetes Secret data", "deploy/db.yaml",
       "apiVersion: v1\nkind: Secret\nmetadata:\n  name: db\ntype: Opaque\ndata:\n  username: " +
           chars(12, base64) + "==\n"},
      {"Mailgun key", "mail.js",
       "const mg = mailgun.client({ username: 'api', key: 'key-" + chars(32, hex) + "' });\n"},
      {"GitLab runner registration token", "runner.toml",
       "[[runners]]\n  url = \"https://gitlab.example.com\"\n  token = \"GR1348941" +
           chars(20, alnum) + "\"\n"},
      {"AWS secret key with slashes", "aws.cfg",
       "[default]\naws_secret_access_key = " + slashed + "\n"},
      {"AWS secret key on a command line", "ci.md",
       "aws configure set --aws-secret-access-key " + slashed + "\n"},
      {"Ethereum private key", "wallet.js",
       "const wallet = new Wallet(\"0x" + chars(64, hex) + "\");\n"},
  };
}

}  // namespace qor::testing
