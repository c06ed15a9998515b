/*
 * Creates the install id and token in a temporary tree, then loads them again from the same file
 * and protector. The second call must return the same pair, and the token must not appear in the
 * file as text.
 */
#include "qor/companion/identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "qor/base/credential_protection.h"
#include "qor/base/hex.h"
#include "qor/testing/temp_tree.h"

namespace qor::companion {
namespace {

using qor::testing::TempTree;

TEST(CompanionIdentity, MadeOnceKeptProtectedAndNeverReplaced) {
  TempTree tree;
  base::CredentialProtector protector(tree.path() / "companion.key");
  auto file = tree.path() / "companion-identity.json";
  auto first = load_or_create_identity(file, protector);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(base::is_lower_hex(first.value().install, 32));
  EXPECT_TRUE(base::is_lower_hex(first.value().token, 64));
  std::string text = TempTree::read(file);
  EXPECT_EQ(text.find(first.value().token), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto again = load_or_create_identity(file, protector);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value().install, first.value().install);
  EXPECT_EQ(again.value().token, first.value().token);

  // A damaged file is an error and stays as it was. Pairing keys are derived with the install id,
  // so silently making a new one would cut off paired phones.
  tree.write("companion-identity.json", "{broken");
  auto broken = load_or_create_identity(file, protector);
  ASSERT_FALSE(broken);
  EXPECT_EQ(TempTree::read(file), "{broken");
}

}  // namespace
}  // namespace qor::companion
