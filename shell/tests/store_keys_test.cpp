/*
 * Tests for how folder paths and conversation ids become names for stored files. A workspace key
 * is a readable slug, a hyphen and a hash of the normalised path, with separate rules for Windows
 * and POSIX paths. Conversation ids keep their own name when it is plain and are hashed otherwise.
 * The tests are pure string checks and touch no disk.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "stores/conversation_store.h"
#include "stores/workspace_key.h"

namespace qor::shell {
namespace {

TEST(WorkspaceKeyTest, WindowsRulesFoldCaseSeparatorsAndTrailingSlashes) {
  // Both spellings normalise to "c:/home/my project", so slug and hash agree. The space is left
  // out of the slug but still counts in the hash.
  EXPECT_EQ(workspace_key("C:\\Home\\My Project\\", PathRules::windows),
            "myproject-480d510cd707bcd8");
  EXPECT_EQ(workspace_key("c:/home/my project", PathRules::windows), "myproject-480d510cd707bcd8");
  EXPECT_EQ(workspace_key("", PathRules::windows), "-cbf29ce484222325");
  EXPECT_EQ(path_key_text("C:\\Home\\App\\\\", PathRules::windows), "c:/home/app");
}

// Folders that differ in case are different folders here: one must never share (and so sweep)
// the other's store.
TEST(WorkspaceKeyTest, PosixRulesKeepCaseAndBackslashes) {
  // Under POSIX rules a trailing slash is dropped, but case and backslashes reach the hash, so
  // paths differing in them get different keys.
  EXPECT_NE(workspace_key("/home/u/My Project"), workspace_key("/home/u/my project"));
  EXPECT_EQ(workspace_key("/home/u/My Project").substr(0, 10), "MyProject-");
  EXPECT_EQ(workspace_key("/home/u/App/"), workspace_key("/home/u/App"));
  EXPECT_EQ(workspace_key("/home/u/App//"), workspace_key("/home/u/App"));
  EXPECT_NE(workspace_key("/home/u/a\\b"), workspace_key("/home/u/a/b"));
  EXPECT_EQ(path_key_text("/home/u/a\\b/"), "/home/u/a\\b");
  EXPECT_EQ(workspace_key(""), "-cbf29ce484222325");
  EXPECT_EQ(workspace_key("/"), "-cbf29ce484222325");  // a root has no name; "/" keys as ""
}

TEST(WorkspaceKeyTest, SlugKeepsThirtyTwoPlainCharactersAndTheHashCoversTheWholeText) {
  std::string forty(40, 'q');
  std::string key = workspace_key("/src/" + forty);
  // Index 33 is just past 32 slug characters and the hyphen, so this pins the slug to 32 of the 40
  // letters. The 16 hash digits after it make 49.
  EXPECT_EQ(key, std::string(32, 'q') + "-" + key.substr(33));
  EXPECT_EQ(key.size(), 49u);
  std::string accented = workspace_key("/src/\xC3\xA9t\xC3\xA9");  // "été": only the t is kept
  EXPECT_EQ(accented.substr(0, 2), "t-");
  // No byte of the Greek names is kept, so the slug is empty and the key starts with the hyphen.
  // The hash alone tells the two folders apart.
  std::string greek = workspace_key("/src/\xCE\xB1\xCE\xB2");
  EXPECT_EQ(greek.front(), '-');
  EXPECT_NE(greek, workspace_key("/src/\xCE\xB1\xCE\xB3"));
  // Dot, space and parentheses are dropped, while underscore and hyphen stay.
  EXPECT_EQ(workspace_key("/x/my.app (2)_v-1").substr(0, 11), "myapp2_v-1-");
}

TEST(WorkspaceKeyTest, FinalNameComponent) {
  struct Case {
    const char* path;
    PathRules rules;
    std::optional<std::string> name;
  };
  // A trailing "/." is ignored, but a final ".." gives no name. Drive and share roots have none
  // either: "\\server\share\" gives nothing, and "dir" below it does. "C:App" loses its drive
  // prefix, and a backslash under POSIX rules is part of the name.
  const std::vector<Case> cases = {
      {"/home/u/App", PathRules::posix, "App"},
      {"/home/u/App/", PathRules::posix, "App"},
      {"/home/u/App/.", PathRules::posix, "App"},
      {"relative", PathRules::posix, "relative"},
      {"/home/u/..", PathRules::posix, std::nullopt},
      {"/", PathRules::posix, std::nullopt},
      {".", PathRules::posix, std::nullopt},
      {"", PathRules::posix, std::nullopt},
      {"/home/a\\b", PathRules::posix, "a\\b"},
      {"C:\\Home\\App\\", PathRules::windows, "App"},
      {"C:\\", PathRules::windows, std::nullopt},
      {"D:", PathRules::windows, std::nullopt},
      {"C:App", PathRules::windows, "App"},
      {"\\\\server\\share\\", PathRules::windows, std::nullopt},
      {"\\\\server\\share\\dir", PathRules::windows, "dir"},
      {"\\\\?\\C:\\Home", PathRules::windows, "Home"},
      {"\\\\?\\UNC\\server\\share", PathRules::windows, std::nullopt},
      {"C:\\Home\\..", PathRules::windows, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(final_name_component(c.path, c.rules), c.name) << c.path;
  }
}

TEST(ConversationFileNameTest, PlainIdsKeepTheirNameOthersAreHashed) {
  struct Case {
    std::string id;
    bool plain;
  };
  // Length 96 is the last plain one and 97 is hashed. The reserved id is matched by case, so
  // "Index" stays plain.
  const std::vector<Case> cases = {
      {"chat-1.v2_x", true},
      {std::string(96, 'a'), true},
      {"Index", true},
      {"index.json", true},
      {std::string(97, 'a'), false},
      {".hidden", false},
      {"a/b", false},
      {"../x", false},
      {"with space", false},
      {"caf\xC3\xA9", false},
      // The store's own index lives at index.json: an id "index" must not overwrite it.
      {"index", false},
  };
  for (const Case& c : cases) {
    std::string name = conversation_file_name(c.id);
    if (c.plain) {
      EXPECT_EQ(name, c.id + ".json");
    } else {
      EXPECT_EQ(name.substr(0, 2), "h-") << c.id;
      // The length is "h-" (2), 16 hash digits and ".json" (5), whatever the id's length.
      EXPECT_EQ(name.size(), 2 + 16 + 5) << c.id;
    }
  }
  EXPECT_EQ(conversation_file_name(""), "h-cbf29ce484222325.json");
  EXPECT_NE(conversation_file_name("a/b"), conversation_file_name("a/c"));
}

TEST(ConversationIdTest, OnlyObjectsWithANonEmptyStringId) {
  EXPECT_EQ(conversation_id({{"id", "c1"}, {"x", 1}}), "c1");
  // The id must be a non-empty string inside an object; a bare string or an array is turned down
  // without throwing.
  for (const nlohmann::json& value :
       {nlohmann::json{{"id", ""}}, nlohmann::json{{"id", 5}}, nlohmann::json{{"id", nullptr}},
        nlohmann::json{{"name", "c1"}}, nlohmann::json("c1"), nlohmann::json::array({"c1"})}) {
    EXPECT_FALSE(conversation_id(value)) << value;
  }
}

}  // namespace
}  // namespace qor::shell
