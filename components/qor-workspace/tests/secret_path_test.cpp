#include "qor/workspace/secret_path.h"

#include <gtest/gtest.h>

#include <string_view>

namespace qor::workspace {
namespace {

struct SecretCase {
  std::string_view path;
  bool secret;
};

TEST(SecretPathTest, MarksSecretBearingNames) {
  const SecretCase cases[] = {
      // .env, id_rsa and id_ed25519 prefixes, any case
      {"src/.env.production", true},
      {"config/.ENV", true},
      {".envrc", true},
      {"deploy/id_rsa.pub", true},
      {"id_ed25519_sk", true},
      {"id_ecdsa", false},
      {"environment.ts", false},
      {"src/envs/x", false},
      // "secret" and "credential" anywhere in a piece
      {"docs/my-Secrets.md", true},
      {"aws/Credentials", true},
      {"vault/SECRET", true},
      {"secretive/", true},
      // extensions, only after a dot that is not the first character
      {"certs/server.KEY", true},
      {"a.tar.pem", true},
      {"store.keystore", true},
      {"x.p12", true},
      {"keys/public.json", false},
      {"key", false},
      {"pem", false},
      {".pem", false},
      {"..", false},
      {"a.pem.bak", false},
      // only "/" separates pieces; a backslash keeps the piece whole but ends a folder part for
      // the extension
      {"src\\.env", false},
      {"dir.pem\\file", false},
      {"dir\\server.key", true},
      // nothing at all
      {"", false},
      {"/", false},
      {"//", false},
  };
  for (const SecretCase& c : cases) {
    EXPECT_EQ(is_secret_bearing_path(c.path), c.secret) << c.path;
  }
}

}  // namespace
}  // namespace qor::workspace
