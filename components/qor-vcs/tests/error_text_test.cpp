/*
 * Tests how libgit2 failures turn into message text: the recorded message followed by a class
 * suffix and a code suffix. The suffix functions are tried on plain numbers first, then the whole
 * text is checked on a real failed open.
 */
#include "qor/vcs/error_text.h"

#include <git2.h>
#include <gtest/gtest.h>

#include "git_fixture.h"
#include "qor/vcs/repository.h"

namespace qor::vcs {
namespace {

TEST(GitErrorText, NamesKnownClassesAndCodesOnly) {
  EXPECT_EQ(git_error_class_suffix(6), "; class=Repository (6)");
  EXPECT_EQ(git_error_class_suffix(34), "; class=Http (34)");
  EXPECT_EQ(git_error_class_suffix(0), "");
  EXPECT_EQ(git_error_class_suffix(35), "");
  EXPECT_EQ(git_error_code_suffix(-3), "; code=NotFound (-3)");
  EXPECT_EQ(git_error_code_suffix(-22), "; code=Uncommitted (-22)");
  EXPECT_EQ(git_error_code_suffix(-37), "; code=Timeout (-37)");
  // These codes get no suffix at all, so the message simply ends earlier.
  for (int code : {-1, -2, -23, -31, -32, -38, 0}) EXPECT_EQ(git_error_code_suffix(code), "");
}

TEST(GitErrorText, WithoutARecordedErrorSaysSo) {
  ensure_libgit2();
  // libgit2 keeps the last error per thread; clearing it stops an earlier failure from supplying
  // the text here.
  git_error_clear();
  EXPECT_EQ(git_error_text(-1), "an unknown git error occurred");
}

TEST_F(GitFixture, OpeningAFolderThatIsNoRepositoryEndsInClassAndCode) {
  fs::path plain = root() / "plain";
  fs::create_directories(plain);
  auto opened = open_repository(plain.string());
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().ends_with("; class=Repository (6); code=NotFound (-3)"))
      << opened.error();
  // The record is cleared once read.
  EXPECT_EQ(git_error_last(), nullptr);
  // A folder inside a working tree is not its top.
  write("sub/x.txt", "x\n");
  // sub lies within the repository, yet opening does not climb to the folder above.
  EXPECT_FALSE(open_repository(repo() + "/sub"));
  EXPECT_TRUE(open_repository(repo()));
}

}  // namespace
}  // namespace qor::vcs
