/*
 * Runs the folder-reading calls on small trees written to disk for each test and compares their
 * JSON, the written map file and their error sentences exactly. Both calls take the same pair of
 * filters, so a path withheld from the picks must also be missing from the map. Failures arrive as
 * SelectionError, which a helper turns into plain text for comparison. In the map test the order
 * of calls matters, since later steps check what an earlier call left in the artifacts folder.
 */
#include "qor/context/selection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "qor/testing/temp_tree.h"

namespace qor::context {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using qor::testing::TempTree;

// The first predicate gets a bare name, the second a path relative to the root. `.env` satisfies
// both, and the tests expect it to be reported as withheld, so the dot rule must not hide it
// silently.
WorkspaceFilters test_filters() {
  return {[](std::string_view name) { return !name.empty() && name[0] == '.'; },
          [](std::string_view rel) {
            // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a top-level `.env` is
            // tested as a whole name.
            return rel.find("secret") != std::string_view::npos ||
                   rel.substr(rel.rfind('/') + 1).starts_with(".env");
          }};
}

// Catches SelectionError alone, so any other exception still fails the test. An empty result means
// the job ended without one.
std::string failure_of(const std::function<void()>& job) {
  try {
    job();
  } catch (const SelectionError& e) {
    return e.what();
  }
  return "";
}

TEST(SelectionTest, LimitsAndLabels) {
  // No number means 60; a given number is clamped to 1..200, so 0 becomes 1 and 500 becomes 200.
  EXPECT_EQ(effective_pick_limit(std::nullopt), 60u);
  EXPECT_EQ(effective_pick_limit(0), 1u);
  EXPECT_EQ(effective_pick_limit(500), 200u);
  EXPECT_EQ(effective_pick_limit(7), 7u);
  for (auto [root, label] :
       std::vector<std::pair<const char*, const char*>>{{"/home/me/app", "app"},
                                                        {"/home/me/app/", "app"},
                                                        {"/", "/"},
                                                        {"app/.", "app"},
                                                        {"rel", "rel"},
                                                        {"..", ".."},
                                                        {"a\\b", "a\\b"}}) {
    // The label is the last path component once a trailing "/" or "/." is ignored. A backslash is
    // an ordinary character here, and "/" and ".." stand for themselves.
    EXPECT_EQ(map_label(root), label) << root;
  }
}

TEST(SelectionTest, AnswerKeysAndValues) {
  TempTree tree;
  tree.write("README.md", "# demo");
  tree.write("src/upload_limit.ts", "export const limit = 1;");
  tree.write(".env", "TOKEN=x");
  // The trailing slash is deliberate: the answer must repeat the root as given, yet join the
  // picked path with a single slash.
  std::string root = tree.path().string() + "/";
  ordered_json answer = ordered_json::parse(
      context_select_json(root, "Where is the upload limit?", std::nullopt, {}, test_filters()));
  std::vector<std::string> keys;
  for (auto& [key, value] : answer.items()) keys.push_back(key);
  // ordered_json keeps the order of the text, so this fixes the order of the keys as well as their
  // names.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"root", "picked", "withheld", "terms", "tree", "treeLines",
                                      "treeOmitted", "treeTruncated", "files", "dirs", "candidates",
                                      "truncated", "tookMs", "scope", "core"}));
  EXPECT_EQ(answer["root"], root);
  ASSERT_EQ(answer["picked"].size(), 1u);
  // Comparing dumps makes member order count too. The size is the 23 bytes written above, and
  // README.md is not picked because its path matches neither term.
  EXPECT_EQ(answer["picked"][0].dump(), ordered_json({{"rel", "src/upload_limit.ts"},
                                                      {"path", root + "src/upload_limit.ts"},
                                                      {"size", 23},
                                                      {"importance", 7}})
                                            .dump());
  EXPECT_EQ(answer["withheld"].dump(),
            ordered_json::array({{{"rel", ".env"},
                                  {"reason",
                                   "looks like a secret \xe2\x80\x94 never sent to a "
                                   "third party"}}})
                .dump());
  EXPECT_EQ(answer["terms"], ordered_json({"upload", "limit"}));
  std::string label = tree.path().filename().string();
  // Folders come before files, each level indents by two spaces, and the text has no final
  // newline. The withheld `.env` is in neither the tree nor the file count, and the root is not
  // counted in `dirs`.
  EXPECT_EQ(answer["tree"], label + "/\n  src/\n    upload_limit.ts\n  README.md");
  EXPECT_EQ(answer["treeLines"], 4);
  EXPECT_EQ(answer["files"], 2);
  EXPECT_EQ(answer["dirs"], 1);
  EXPECT_EQ(answer["candidates"], 2);
  EXPECT_EQ(answer["truncated"], false);
  EXPECT_EQ(answer["scope"], ordered_json::array());
  EXPECT_EQ(answer["core"], false);
}

TEST(SelectionTest, RootMustBeAFolder) {
  TempTree tree;
  tree.write("file.txt", "x");
  for (std::string root :
       {tree.path().string() + "/file.txt", tree.path().string() + "/none//", std::string()}) {
    // The message repeats the root untouched, including the doubled slash of the missing folder
    // and the empty text.
    EXPECT_EQ(failure_of([&] { context_select_json(root, "q", 5, {}, test_filters()); }),
              "not a directory: " + root);
    EXPECT_EQ(failure_of([&] {
                context_tree_file_json(root, test_filters(), [] { return fs::path("/"); });
              }),
              "not a directory: " + root);
  }
}

TEST(TreeFileTest, PreambleAndFile) {
  TempTree workspace;
  workspace.write("app/.env", "x");
  workspace.write("app/secrets/key.txt", "x");
  // A file of 300 KB is still listed and counted in the map.
  workspace.write("app/big.c", std::string(300 * 1024, 'x'));
  workspace.write("app/src/a.ts", "x");
  TempTree artifacts;
  fs::path root = workspace.path() / "app";
  auto folder = [&] { return artifacts.path(); };
  ordered_json answer =
      ordered_json::parse(context_tree_file_json(root.string(), test_filters(), folder));
  // `pad` opens each indented preamble line, while `gap` joins two halves of a sentence that stay
  // on one line.
  std::string pad(13, ' ');
  std::string gap(14, ' ');
  // The two files counted are a.ts and big.c, and the one directory is src. The secrets folder
  // appears neither in the listing nor in the directory count.
  std::string expected =
      "THE COMPLETE STRUCTURE OF THIS WORKSPACE (app)\n"
      "\n" +
      pad + "2 files in 1 directories. Every path you may ask for is in" + gap + "this file.\n" +
      pad +
      "A name ending in \"/\" is a directory. A directory ending in \"\xe2\x80\xa6\" was not" +
      gap + "descended into.\n" + pad +
      "Dependencies, build output and version-control directories are not listed" + gap +
      "and are not available.\n" + pad +
      "2 files were withheld as secrets and cannot be sent, whatever is asked.\n" + pad +
      "To read any file here, reply with: NEED: <path>\n"
      "\n" +
      pad +
      "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94"
      "\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2"
      "\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80"
      "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94"
      "\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2"
      "\x94\x80\xe2\x94\x80\n"
      "\n"
      "app/\n"
      "  src/\n"
      "    a.ts\n"
      "  big.c\n";
  fs::path file = artifacts.path() / "workspace-tree.txt";
  EXPECT_EQ(TempTree::read(file), expected);
  // The time varies from run to run, so it is copied from the answer itself; the other members are
  // compared exactly. `bytes` covers the whole text with its preamble, but `lines` counts just the
  // four lines of the tree.
  EXPECT_EQ(answer.dump(), ordered_json({{"path", file.string()},
                                         {"rel", "workspace-tree.txt"},
                                         {"bytes", expected.size()},
                                         {"lines", 4},
                                         {"files", 2},
                                         {"dirs", 1},
                                         {"truncated", false},
                                         {"tookMs", answer["tookMs"]}})
                               .dump());

  // Without secrets line 6 is the 13 spaces alone; the next call replaces the file whole.
  TempTree plain;
  plain.write("x.md", "x");
  context_tree_file_json(plain.path().string(), test_filters(), folder);
  std::string text = TempTree::read(file);
  EXPECT_NE(text.find("and are not available.\n" + pad + "\n" + pad + "To read"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("/\n  x.md\n"));

  // A failing artifacts folder writes nothing and gives its own sentence.
  EXPECT_EQ(failure_of([&] {
              // The return type is spelled out because a body that only throws would deduce void,
              // which cannot serve as a callback returning a path.
              context_tree_file_json(plain.path().string(), test_filters(),
                                     []() -> fs::path { throw SelectionError("no folder"); });
            }),
            "no folder");
  // The file must still hold the map of the previous call, byte for byte.
  EXPECT_EQ(TempTree::read(file), text);
}

}  // namespace
}  // namespace qor::context
