#include "stores/project_memory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "qor/agent/claude_paths.h"
#include "store_command_fixture.h"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ProjectMemoryTest : public StoreCommandTest {
 protected:
  void SetUp() override {
    StoreCommandTest::SetUp();
    root = tree.mkdir("work/App");
    outside = tree.mkdir("outside");
    claude = agent::claude_memory_dir(std::getenv("HOME"), root);
  }
  json args(json more = json::object()) {
    more["root"] = root.string();
    return more;
  }
  fs::path settings() const { return root / ".claude" / "settings.local.json"; }
  fs::path memory() const { return root / ".qzv" / "memory"; }
  static void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // The names in `folder`, so a test can see that nothing appeared there.
  static std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      found.push_back(entry.path().lexically_relative(folder).string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  fs::path root, outside, claude;
};

TEST_F(ProjectMemoryTest, StatusOfAFreshProjectAndAfterChanges) {
  json status = ok("project_memory_status", args());
  EXPECT_EQ(status, json({{"dir", memory().string()},
                          {"files", 0},
                          {"hasIndex", false},
                          {"ignored", false},
                          {"claudeDir", claude.string()},
                          {"claudeFiles", 0},
                          {"terminal", nullptr}}));
  EXPECT_FALSE(fs::exists(root / ".qzv"));  // nothing is created

  write(memory() / "MEMORY.md", std::string(65537, 'i'));  // too large: no index
  write(memory() / "a.md", "a");
  write(claude / "c.md", "c");
  EXPECT_EQ(ok("project_memory_ignore", args({{"ignored", true}})), nullptr);
  EXPECT_EQ(tree.read(memory() / ".gitignore"),
            "# This project's memory stays out of git (Quorvane, Settings -> Agents).\n*\n"
            "!.gitignore\n");
  status = ok("project_memory_status", args());
  EXPECT_EQ(status["files"], 1);
  EXPECT_EQ(status["hasIndex"], false);
  EXPECT_EQ(status["ignored"], true);
  EXPECT_EQ(status["claudeFiles"], 1);

  EXPECT_EQ(ok("project_memory_ignore", args({{"ignored", false}})), nullptr);
  EXPECT_FALSE(fs::exists(memory() / ".gitignore"));
  EXPECT_TRUE(fs::exists(memory() / "a.md"));
  EXPECT_EQ(ok("project_memory_ignore", args({{"ignored", false}})), nullptr);
  EXPECT_EQ(fails("project_memory_ignore", args()),
            "invalid args `ignored` for command `project_memory_ignore`: command "
            "project_memory_ignore missing required key ignored");
}

TEST_F(ProjectMemoryTest, TerminalSetsOnceAndLeavesOthersAlone) {
  std::string target = memory().string();
  EXPECT_EQ(ok("project_memory_terminal", args()), "set");
  EXPECT_EQ(tree.read(settings()), "{\n  \"autoMemoryDirectory\": \"" + target + "\"\n}\n");
  EXPECT_EQ(ok("project_memory_terminal", args()), "already set");
  EXPECT_EQ(ok("project_memory_status", args())["terminal"], target);

  for (const char* old : {"null", "3"}) {
    write(settings(),
          std::string(R"({"z": 1, "autoMemoryDirectory": )") + old + R"(, "a": {"y": 1, "b": 2}})");
    EXPECT_EQ(ok("project_memory_terminal", args()), "set");
    EXPECT_EQ(tree.read(settings()),
              "{\n  \"a\": {\n    \"b\": 2,\n    \"y\": 1\n  },\n"
              "  \"autoMemoryDirectory\": \"" +
                  target + "\",\n  \"z\": 1\n}\n");
  }

  write(settings(), R"({"autoMemoryDirectory": "/elsewhere"})");
  EXPECT_EQ(ok("project_memory_terminal", args()), "left alone: it already points at /elsewhere");
  for (const std::string& text : {std::string("[1]"), std::string("{bad"),
                                  "\xEF\xBB\xBF{\"autoMemoryDirectory\": \"" + target + "\"}"}) {
    write(settings(), text);
    EXPECT_EQ(ok("project_memory_terminal", args()),
              "left alone: " + settings().string() + " is not a JSON object");
    EXPECT_EQ(tree.read(settings()), text);
    EXPECT_EQ(ok("project_memory_status", args())["terminal"], nullptr);
  }
}

TEST_F(ProjectMemoryTest, ImportCopiesMarkdownOnceAndNeverOverwrites) {
  write(claude / "a.md", "from claude");
  write(claude / "MEMORY.md", "index");
  write(claude / ".md", "bare");
  write(claude / "NOTES.MD", "no");
  write(claude / "notes.txt", "no");
  fs::create_directories(claude / "sub.md");
  fs::create_symlink(claude / "a.md", claude / "link.md");
  write(memory() / "a.md", "mine");

  EXPECT_EQ(ok("project_memory_import", args()), json::array({2, 1}));
  EXPECT_EQ(tree.read(memory() / "a.md"), "mine");
  EXPECT_EQ(tree.read(memory() / "MEMORY.md"), "index");
  EXPECT_EQ(tree.read(memory() / ".md"), "bare");
  EXPECT_EQ(names(memory()), (std::vector<std::string>{".md", "MEMORY.md", "a.md"}));
  EXPECT_EQ(ok("project_memory_import", args()), json::array({0, 3}));

  fs::remove_all(claude);
  fs::remove_all(root / ".qzv");
  EXPECT_EQ(ok("project_memory_import", args()), json::array({0, 0}));
  EXPECT_FALSE(fs::exists(root / ".qzv"));  // nothing to import: nothing is created
}

TEST_F(ProjectMemoryTest, ClaudeMemoryPrefersANonEmptyProjectMemory) {
  write(claude / "c.md", "claude's");
  write(memory() / "big.md", std::string(70000, 'x'));
  json listing = ok("claude_memory", args({{"project", true}}));
  EXPECT_EQ(listing, json({{"dir", claude.string()},
                           {"index", ""},
                           {"files", {{{"file", "c.md"}, {"text", "claude's"}}}},
                           {"skipped", json::array()}}));
  write(memory() / "MEMORY.md", "project index");
  listing = ok("claude_memory", args({{"project", true}}));
  EXPECT_EQ(listing["dir"], memory().string());
  EXPECT_EQ(listing["index"], "project index");
  EXPECT_EQ(listing["skipped"], json::array({"big.md"}));
  EXPECT_EQ(ok("claude_memory", args({{"project", nullptr}}))["dir"], claude.string());
}

// Links planted in the opened folder: each change fails or skips, and nothing outside changes.
TEST_F(ProjectMemoryTest, PlantedLinksNeverCarryAChangeOutOfTheFolder) {
  write(outside / "memory" / "secret.md", "not for prompts");
  write(outside / "settings.json", R"({"outside": true})");
  write(claude / "note.md", "from claude");
  std::vector<std::string> outside_before = names(outside);
  std::string outside_settings = tree.read(outside / "settings.json");
  std::string escape_prefix = "path escapes the workspace root: ";

  // .qzv out of the folder: no ignore file, no import, and its notes never reach a prompt.
  fs::create_symlink(outside, root / ".qzv");
  EXPECT_EQ(fails("project_memory_ignore", args({{"ignored", true}})).rfind(escape_prefix, 0), 0u);
  EXPECT_EQ(fails("project_memory_ignore", args({{"ignored", false}})).rfind(escape_prefix, 0), 0u);
  EXPECT_EQ(fails("project_memory_import", args()).rfind(escape_prefix, 0), 0u);
  EXPECT_EQ(ok("project_memory_status", args())["files"], 0);
  EXPECT_EQ(ok("claude_memory", args({{"project", true}}))["dir"], claude.string());
  fs::remove(root / ".qzv");

  // .qzv/memory out of the folder.
  fs::create_directories(root / ".qzv");
  fs::create_symlink(outside / "memory", memory());
  EXPECT_EQ(ok("project_memory_status", args())["files"], 0);
  EXPECT_EQ(fails("project_memory_import", args()).rfind(escape_prefix, 0), 0u);
  fs::remove(memory());

  // .claude out of the folder, and settings.local.json linked to an outside file.
  fs::create_symlink(outside, root / ".claude");
  EXPECT_EQ(fails("project_memory_terminal", args()).rfind(escape_prefix, 0), 0u);
  fs::remove(root / ".claude");
  fs::create_directories(root / ".claude");
  fs::create_symlink(outside / "settings.json", settings());
  EXPECT_EQ(fails("project_memory_terminal", args()).rfind(escape_prefix, 0), 0u);
  EXPECT_EQ(ok("project_memory_status", args())["terminal"], nullptr);

  // A dangling link in place of a note counts as kept: nothing is written through it.
  fs::create_directories(memory());
  fs::create_symlink(outside / "planted.md", memory() / "note.md");
  EXPECT_EQ(ok("project_memory_import", args()), json::array({0, 1}));
  EXPECT_TRUE(fs::is_symlink(memory() / "note.md"));

  EXPECT_EQ(names(outside), outside_before);
  EXPECT_EQ(tree.read(outside / "settings.json"), outside_settings);
}

TEST_F(ProjectMemoryTest, LinksThatStayInTheFolderAreFollowed) {
  fs::create_directories(root / "kept" / "memory");
  fs::create_symlink("kept", root / ".qzv");
  write(root / "kept" / "memory" / "n.md", "note");
  EXPECT_EQ(ok("project_memory_status", args())["files"], 1);
  EXPECT_EQ(ok("project_memory_ignore", args({{"ignored", true}})), nullptr);
  EXPECT_TRUE(fs::is_regular_file(root / "kept" / "memory" / ".gitignore"));

  write(root / "real-settings.json", R"({"k": 1})");
  fs::create_directories(root / ".claude");
  fs::create_symlink("../real-settings.json", settings());
  EXPECT_EQ(ok("project_memory_terminal", args()), "set");
  EXPECT_TRUE(fs::is_symlink(settings()));
  EXPECT_NE(tree.read(root / "real-settings.json").find("autoMemoryDirectory"), std::string::npos);
}

}  // namespace
}  // namespace qor::shell
