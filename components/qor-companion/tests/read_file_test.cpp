/*
 * Runs read_text_for_companion over real files in a temporary tree and compares the results with
 * tables of cases. One table fixes how much text is kept around kReadCap, the other the exact
 * refusal for secrets, directories, non-text and absent paths. Each test builds its own tree, so
 * the two share no files.
 */
#include "qor/companion/read_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "qor/testing/temp_tree.h"

namespace qor::companion {
namespace {

using qor::testing::TempTree;

TEST(CompanionReadFile, SizesAroundTheCap) {
  TempTree tree;
  struct Case {
    const char* name;
    std::string content;
    std::size_t text_size;
    bool truncated;
  } cases[] = {
      {"empty", "", 0, false},
      {"exactly the cap", std::string(kReadCap, 'a'), kReadCap, false},
      {"one past the cap", std::string(kReadCap + 1, 'a'), kReadCap, true},
      // A two-byte character across the cap is left out whole.
      {"character cut by the cap", std::string(kReadCap - 1, 'a') + "\xc3\xa9" + "zz", kReadCap - 1,
       true},
      {"bad bytes only past the cap", std::string(kReadCap, 'a') + "\xff\xfe", kReadCap, true},
      {"NUL and a byte-order mark are text", std::string("\xef\xbb\xbfx\0y", 6), 6, false},
  };
  for (const auto& c : cases) {
    auto path = tree.write("f.txt", c.content);
    auto file = read_text_for_companion(path.string());
    ASSERT_TRUE(file) << c.name << ": " << file.error();
    EXPECT_EQ(file.value().text.size(), c.text_size) << c.name;
    // The full size is reported even when the text is cut: the split-character case holds kReadCap
    // + 3 bytes and yields kReadCap - 1 of text.
    EXPECT_EQ(file.value().bytes, c.content.size()) << c.name;
    EXPECT_EQ(file.value().truncated, c.truncated) << c.name;
  }
  EXPECT_EQ(file_text_json({"a\"", 2, false}), R"({"text":"a\"","bytes":2,"truncated":false})");
}

TEST(CompanionReadFile, Refusals) {
  TempTree tree;
  tree.write("plain.txt", "ok");
  tree.write("bad.txt", "a\xff");
  // Exactly kReadCap bytes ending in a lone lead byte: the file itself stops mid-character, so it
  // is refused, not trimmed as a character cut by the cap is.
  tree.write("cut.txt", std::string(kReadCap - 1, 'a') + "\xc3");
  tree.write("config/.env", "KEY=1");
  tree.mkdir("folder");
  std::filesystem::create_symlink(tree.path() / "config" / ".env", tree.path() / "innocent.txt");
  std::string fifo = (tree.path() / "pipe").string();
  // Nothing opens this pipe for writing, so a reader that opened it in blocking mode would hang
  // the test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string kSecret =
      "that file holds secrets, and is refused to the companion as it would be to an agent";
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {(tree.path() / "config/.env").string(), kSecret},
      {tree.path().string() + "\\my-secrets\\notes.txt", kSecret},  // even when absent
      {(tree.path() / "innocent.txt").string(), kSecret},           // a link to a secret
      {(tree.path() / "folder").string(), "that is a directory"},
      {fifo, "that file is not text"},
      {"/dev/zero", "that file is not text"},
      {(tree.path() / "bad.txt").string(), "that file is not text"},
      {(tree.path() / "cut.txt").string(), "that file is not text"},
      {(tree.path() / "missing.txt").string(), "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto file = read_text_for_companion(c.path);
    ASSERT_FALSE(file) << c.path;
    EXPECT_EQ(file.error(), c.error) << c.path;
  }
}

}  // namespace
}  // namespace qor::companion
