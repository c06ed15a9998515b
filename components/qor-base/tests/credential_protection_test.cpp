#include "qor/base/credential_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "qor/base/base64.h"
#include "qor/testing/temp_tree.h"

namespace qor::base {
namespace {

TEST(CredentialProtector, RoundTripsAndCreatesAPrivateKeyFile) {
  qor::testing::TempTree tree;
  auto key = tree.path() / "app" / "credential.key";
  CredentialProtector protector(key);
  std::string secret = "sk-ant-\u00e9\"\\ secret";
  auto stored = protector.protect(secret);
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(CredentialProtector::is_protected(*stored));
  EXPECT_EQ(stored->find("secret"), std::string::npos);
  EXPECT_EQ(protector.unprotect(*stored), secret);
  // A second protector over the same key file (the next start) opens it too.
  EXPECT_EQ(CredentialProtector(key).unprotect(*stored), secret);

  struct stat st {};
  ASSERT_EQ(stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  // Every sealing uses a fresh nonce.
  EXPECT_NE(protector.protect(secret), stored);
}

TEST(CredentialProtector, PlainValuesPassThroughAndEmptyStaysEmpty) {
  qor::testing::TempTree tree;
  CredentialProtector protector(tree.path() / "k");
  for (std::string plain : {"", "plain-token", "qor-protected", "QOR-PROTECTED:v1:abc"}) {
    EXPECT_FALSE(CredentialProtector::is_protected(plain));
    EXPECT_EQ(protector.unprotect(plain), plain);
  }
  EXPECT_EQ(protector.protect(""), "");
  EXPECT_FALSE(std::filesystem::exists(tree.path() / "k")) << "reading must not make a key";
}

TEST(CredentialProtector, AValueThatCannotBeOpenedGivesNothing) {
  qor::testing::TempTree tree;
  CredentialProtector mine(tree.path() / "mine.key");
  CredentialProtector other(tree.path() / "other.key");
  std::string stored = *mine.protect("the secret");
  std::string body = stored.substr(kProtectedMarker.size());
  std::string flipped = *base64_decode(body);
  flipped[flipped.size() / 2] ^= 1;

  struct Case {
    const char* what;
    std::string stored;
  } cases[] = {
      {"tampered", std::string(kProtectedMarker) + base64_encode(flipped)},
      {"cut", stored.substr(0, stored.size() - 8)},
      {"not base64", std::string(kProtectedMarker) + "***"},
      {"marker only", std::string(kProtectedMarker)},
  };
  for (const auto& c : cases) EXPECT_EQ(mine.unprotect(c.stored), std::nullopt) << c.what;
  ASSERT_TRUE(other.protect("makes the other key"));
  EXPECT_EQ(other.unprotect(stored), std::nullopt);
  // Without any key file a protected value cannot be opened either.
  EXPECT_EQ(CredentialProtector(tree.path() / "none.key").unprotect(stored), std::nullopt);
}

TEST(CredentialProtector, ADamagedKeyFileIsNeverReplaced) {
  qor::testing::TempTree tree;
  auto key = tree.write("k", "short");
  CredentialProtector protector(key);
  std::string error;
  EXPECT_EQ(protector.protect("secret", &error), std::nullopt);
  EXPECT_NE(error.find("damaged"), std::string::npos) << error;
  EXPECT_EQ(error.find("secret"), std::string::npos);
  EXPECT_EQ(qor::testing::TempTree::read(key), "short");
}

TEST(CredentialProtector, ThreadsShareOneKey) {
  qor::testing::TempTree tree;
  CredentialProtector protector(tree.path() / "k");
  std::vector<std::string> stored(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    threads.emplace_back([&, i] { stored[i] = *protector.protect("v" + std::to_string(i)); });
  }
  for (auto& t : threads) t.join();
  CredentialProtector later(tree.path() / "k");
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(later.unprotect(stored[i]), "v" + std::to_string(i));
  }
}

TEST(Base64, EncodesAndDecodesCanonicalText) {
  struct Case {
    std::string bytes, text;
  } cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
               {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
  }
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zh==", "Zm9=", "Zm9v=Zm9", "Zm 9", "=Zm9"}) {
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace qor::base
