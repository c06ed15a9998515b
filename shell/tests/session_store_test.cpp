/*
 * Checks how an editor session is saved and restored, using the session commands and direct reads
 * and writes of the files behind them. A save with a workspace writes both that folder's own file
 * and a shared last-session file; a load prefers the folder's own file and falls back to the last
 * session when that names the same folder. Entries whose file or scratch buffer has gone are
 * dropped on load. Several tests write the files by hand to reach states a save would not produce.
 */
#include "stores/session_store.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "store_command_fixture.h"
#include "stores/scratch_store.h"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class SessionTest : public StoreCommandTest {
 protected:
  void save(json data) { EXPECT_EQ(ok("session_save", {{"data", std::move(data)}}), nullptr); }
  json load(json workspace) { return ok("session_load", {{"workspace", std::move(workspace)}}); }
  static void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // A changed inode number shows that a path now names a new file, which comparing the text could
  // not tell.
  static ino_t inode(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
    return st.st_ino;
  }
};

TEST_F(SessionTest, RoundTripKeepsWhatStillExistsInOrder) {
  fs::path folder = tree.mkdir("App");
  fs::path a = tree.write("App/a.txt", "a");
  fs::path b = tree.write("App/b.txt", "b");
  fs::path c = tree.write("App/c.txt", "c");
  scratch_store_now({"keep1", "Untitled-1", "", 0});
  save({{"workspacePath", folder.string()},
        {"openFiles", {a.string(), "scratch://keep1", b.string(), "scratch://gone", c.string()}},
        {"activeFile", b.string()},
        {"extra", 1}});

  // Both files hold the written form: two-space pretty, field order, no trailing newline.
  std::string file = tree.read(session_file_path(folder.string()));
  // The same text goes to the folder's own file and to the last-session file.
  EXPECT_EQ(file, tree.read(session_global_file_path()));
  // The 22 characters run from the opening brace to the quote that begins the path.
  EXPECT_EQ(file.substr(0, 22), "{\n  \"workspacePath\": \"");
  EXPECT_EQ(file.back(), '}');

  // Removing b takes it out of the open files and also clears the active file, which pointed at
  // it. The order of the remaining entries must hold.
  fs::remove(b);
  json loaded = load(folder.string());
  // This JSON type sorts object keys, so the comparison cannot show field order; the direct
  // session_json call below does that.
  EXPECT_EQ(loaded.dump(), json({{"workspacePath", folder.string()},
                                 {"openFiles", {a.string(), "scratch://keep1", c.string()}},
                                 {"activeFile", nullptr}})
                               .dump());
  // The reply is compact JSON in field order.
  EXPECT_EQ(session_json(SessionData{std::nullopt, {}, std::nullopt}, false),
            R"({"workspacePath":null,"openFiles":[],"activeFile":null})");
}

TEST_F(SessionTest, LoadWithoutAnythingStoredGivesTheEmptySession) {
  EXPECT_EQ(
      load(nullptr),
      json({{"workspacePath", nullptr}, {"openFiles", json::array()}, {"activeFile", nullptr}}));
  // Leaving the workspace argument out means the same as passing null.
  EXPECT_EQ(ok("session_load"), load(nullptr));
  fs::path folder = tree.mkdir("Fresh");
  // An existing folder is echoed back even with no session stored, while a path that does not
  // exist comes back as null.
  EXPECT_EQ(load(folder.string())["workspacePath"], folder.string());
  EXPECT_EQ(load((tree.path() / "missing").string())["workspacePath"], nullptr);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(SessionTest, LastSessionFallbackForgivesOnlyTrailingSlashes) {
  fs::path folder = tree.mkdir("Work/App");
  fs::path other = tree.mkdir("Work/app");  // another folder here: names keep their case
  fs::path file = tree.write("Work/App/x.txt", "x");
  // No file is written for the folder itself, so both loads must be answered from the last
  // session, whose path carries two extra slashes.
  write(session_global_file_path(),
        json({{"workspacePath", folder.string() + "//"}, {"openFiles", {file.string()}}}).dump());

  EXPECT_EQ(load(folder.string())["openFiles"], json::array({file.string()}));
  EXPECT_EQ(load(folder.string() + "/")["openFiles"], json::array({file.string()}));
  json cased = load(other.string());
  EXPECT_EQ(cased["workspacePath"], other.string());
  EXPECT_EQ(cased["openFiles"], json::array());
}

TEST_F(SessionTest, UnusableFilesWarnAndFallBack) {
  fs::path folder = tree.mkdir("App");
  fs::path file = tree.write("App/x.txt", "x");
  fs::path own = session_file_path(folder.string());
  // The error is reported at the closing brace, the 23rd character, because only there is it
  // certain that openFiles is missing.
  write(own, R"({"workspacePath": null})");  // no openFiles
  write(session_global_file_path(), "\xEF\xBB\xBF" + json({{"workspacePath", folder.string()},
                                                           {"openFiles", {file.string()}},
                                                           {"activeFile", file.string()}})
                                                         .dump());
  // The folder's own file is unusable, so the answer comes from the last session, which names the
  // same folder. Its byte-order mark must not add a second warning.
  json loaded = load(folder.string());
  EXPECT_EQ(loaded["activeFile"], file.string());  // the byte-order mark is dropped
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0], "workspace session: " + own.string() +
                               " is not valid JSON (missing field `openFiles` at line 1 column "
                               "23) \u2014 falling back to defaults, and this file will be "
                               "overwritten on the next save");

  // This byte cannot occur in UTF-8, so the failure is one of reading, not of parsing, and gets
  // the other wording.
  write(session_global_file_path(), "\xFF");
  load(nullptr);
  ASSERT_EQ(warnings().size(), 2u);
  EXPECT_TRUE(warnings()[1].starts_with("session: could not read " +
                                        session_global_file_path().string() + " ("));
  EXPECT_TRUE(warnings()[1].ends_with(") \u2014 using defaults"));

  // A repeated key, an element of the wrong type and text after the object. The last-session file
  // is still unreadable here, so it cannot supply any open files either.
  for (const char* text : {R"({"openFiles": [], "openFiles": []})", R"({"openFiles": [1]})",
                           R"({"openFiles": []} x)"}) {
    write(own, text);
    EXPECT_EQ(load(folder.string())["openFiles"], json::array()) << text;
  }
}

TEST_F(SessionTest, SaveRefusesBadDataAndWritesOnlyTheLastSessionWithoutAFolder) {
  EXPECT_EQ(fails("session_save", {{"data", {{"workspacePath", nullptr}}}}),
            "invalid args `data` for command `session_save`: missing field `openFiles`");
  // Unlike openFiles, activeFile may be left out and is then written as null.
  save({{"workspacePath", nullptr}, {"openFiles", json::array()}});
  EXPECT_TRUE(fs::exists(session_global_file_path()));
  // The per-folder files live in this sibling folder, which is not created when there is no
  // workspace to store under.
  EXPECT_FALSE(fs::exists(session_global_file_path().parent_path() / "sessions"));
  EXPECT_EQ(tree.read(session_global_file_path()),
            "{\n  \"workspacePath\": null,\n  \"openFiles\": [],\n  \"activeFile\": null\n}");
}

TEST_F(SessionTest, SavesReplaceTheFileWholeInsteadOfWritingInPlace) {
  fs::path folder = tree.mkdir("App");
  save({{"workspacePath", folder.string()}, {"openFiles", json::array()}});
  fs::path own = session_file_path(folder.string());
  ino_t own_before = inode(own);
  ino_t last_before = inode(session_global_file_path());
  // A reader holding the old file sees it whole: the new text arrives under a new inode.
  save({{"workspacePath", folder.string()}, {"openFiles", {"scratch://a"}}});
  // Both files are checked, since one save replaces the two of them.
  EXPECT_NE(inode(own), own_before);
  EXPECT_NE(inode(session_global_file_path()), last_before);
}

TEST_F(SessionTest, ScratchPathsExistExactlyWhileTheirFileDoes) {
  EXPECT_FALSE(path_or_scratch_exists("scratch://abc"));
  scratch_store_now({"abc", "n", "", 0});
  EXPECT_TRUE(path_or_scratch_exists("scratch://abc"));
  // Neither a.b nor the empty text is a valid scratch id, so these paths count as missing.
  EXPECT_FALSE(path_or_scratch_exists("scratch://a.b"));
  EXPECT_FALSE(path_or_scratch_exists("scratch://"));
  // A path without the scratch prefix is looked up on disk, and a folder counts as existing too.
  EXPECT_TRUE(path_or_scratch_exists(tree.path().string()));
  EXPECT_FALSE(path_or_scratch_exists((tree.path() / "nope").string()));
}

}  // namespace
}  // namespace qor::shell
