/*
 * These tests fix the host file's exact text, the forms its reader accepts and the state of the
 * file on disk. A record first goes through host_file_text and parse_host_file and back, then the
 * reader alone runs over a table of texts, and finally write_host_file replaces an existing file
 * whose mode and content are checked.
 */
#include "qor/desk/host_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "qor/testing/temp_tree.h"

namespace qor::desk {
namespace {

// A secret of the length the reader accepts; the table below shows that a three-character one is
// refused.
const std::string kSecret(64, 'a');

TEST(HostFile, WritesTheFourMembersInOrderAndReadsThemBack) {
  HostFile file{4711, kSecret, 42, "w0011aabb"};
  std::string text = host_file_text(file);
  // The whole text is compared, so a changed member order or an added blank fails here even though
  // the reader would accept both.
  EXPECT_EQ(text,
            "{\"port\":4711,\"secret\":\"" + kSecret + "\",\"pid\":42,\"window\":\"w0011aabb\"}");
  auto back = parse_host_file(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->port, 4711);
  EXPECT_EQ(back->secret, kSecret);
  EXPECT_EQ(back->pid, 42u);
  EXPECT_EQ(back->window, "w0011aabb");
}

// Accepted are members in any order, an array read by position (port, secret, pid, window),
// unknown members and white space around the object. A repeated member is an error, not a case of
// the last one winning.
TEST(HostFile, ReaderCases) {
  const std::string s = "\"" + kSecret + "\"";
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"{\"window\":\"w1\",\"pid\":1,\"secret\":" + s + ",\"port\":2}", true},
      {"[2," + s + ",1,\"w1\"]", true},
      {"{\"port\":2,\"secret\":" + s + ",\"pid\":1,\"window\":\"w1\",\"extra\":[1]}", true},
      {" {\"port\":2,\"secret\":" + s + ",\"pid\":1,\"window\":\"w1\"} \n", true},
      {"{\"port\":2,\"pid\":1,\"window\":\"w1\"}", false},  // no secret
      {"{\"port\":2,\"port\":3,\"secret\":" + s + ",\"pid\":1,\"window\":\"w1\"}", false},  // twice
      {"{\"port\":70000,\"secret\":" + s + ",\"pid\":1,\"window\":\"w1\"}", false},         // range
      {"{\"port\":-1,\"secret\":" + s + ",\"pid\":1,\"window\":\"w1\"}", false},
      {"{\"port\":\"2\",\"secret\":" + s + ",\"pid\":1,\"window\":\"w1\"}", false},  // type
      {"{\"port\":2,\"secret\":\"abc\",\"pid\":1,\"window\":\"w1\"}", false},        // short
      {"{\"port\":2,\"secret\":" + s + ",\"pid\":1,\"window\":\"w1\"}x", false},     // trailing
      {"[2," + s + ",1]", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto parsed = parse_host_file(c.text);
    EXPECT_EQ(parsed.ok(), c.ok) << c.text << " " << (parsed ? "" : parsed.error());
    if (!parsed) {
      // Error texts may end up in logs, so a refusal must not quote the secret even when the
      // refused text contained it.
      EXPECT_EQ(parsed.error().find(kSecret), std::string::npos) << "secret leaked";
    }
  }
}

TEST(HostFile, IsWrittenAtomicallyWithOwnerOnlyMode) {
  testing::TempTree dir;
  // The file exists beforehand with mode 0644, so the later check fails if the write merely keeps
  // the mode of the file it replaces.
  auto path = dir.write("desk-host.json", "old");
  ::chmod(path.c_str(), 0644);
  ASSERT_EQ(write_host_file(path, {1, kSecret, 2, "w1"}), std::nullopt);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // st_mode also holds the file type; the mask leaves only the permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(parse_host_file(testing::TempTree::read(path)));
}

}  // namespace
}  // namespace qor::desk
