/*
 * Exercises the two gates a file passes on its way to the chat: staging, which writes a headed
 * text copy of a workspace file into the capture folder, and the check on paths offered for
 * attaching. Every test that touches files builds its own temporary tree with real files and
 * symbolic links, so paths are resolved by the real file system. Refusals are compared as whole
 * sentences, which makes their wording part of what is tested.
 */
#include "qor/copilot/staging.h"

#include <gtest/gtest.h>

#include "qor/testing/temp_tree.h"

namespace qor::copilot {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

TEST(Staging, NameAndText) {
  // Each slash becomes two underscores, which flattens the path into one file name, and ".txt" is
  // added even to a name that already ends in it.
  EXPECT_EQ(staged_file_name("src/app/notes.md"), "src__app__notes.md.txt");
  EXPECT_EQ(staged_file_name("a.txt"), "a.txt.txt");
  std::string text = staged_file_text("src/a.ts", "body");
  EXPECT_TRUE(text.starts_with("FILE: src/a.ts\nThis is the complete file"));
  EXPECT_TRUE(text.ends_with("\u2500\nbody"));
}

// Members are built in the order they are declared, so `tree` must stay first: the other two are
// folders made inside it.
struct Fixture {
  TempTree tree;
  fs::path capture = tree.mkdir("copilot-artifacts");
  fs::path ws = tree.mkdir("ws");
};

TEST(Staging, StagesUnderTheNormalisedPath) {
  Fixture f;
  // With an empty body the text is the header alone, so its size can be added to the file's own
  // bytes below. It is built from the normalised path, not the one passed to stage_upload.
  std::string header = staged_file_text("src/notes.md", "");
  f.tree.write("ws/src/notes.md", "h\xC3\xA9llo\n");  // five letters, one of two bytes, a line feed
  // Backslashes count as separators and the outer ones are dropped, so this request means
  // src/notes.md.
  auto staged = stage_upload(f.capture, f.ws, f.ws.string(), "\\src\\notes.md\\");
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(staged.value().rel, "src/notes.md");
  // The character count covers the file alone: h, é, l, l, o and the line feed make 6. The byte
  // count covers the whole staged text, so it is the header plus 7, as é takes two bytes.
  EXPECT_EQ(staged.value().chars, 6u);
  EXPECT_EQ(staged.value().bytes, header.size() + 7);
  EXPECT_EQ(staged.value().path, (f.capture / "staged" / "src__notes.md.txt").string());
  EXPECT_EQ(TempTree::read(f.capture / "staged" / "src__notes.md.txt"), header + "h\xC3\xA9llo\n");
  EXPECT_EQ(staged_file_json(staged.value()),
            "{\"path\":\"" + staged.value().path +
                "\",\"rel\":\"src/notes.md\",\"chars\":6,\"bytes\":" +
                std::to_string(header.size() + 7) + "}");
}

TEST(Staging, Refusals) {
  Fixture f;
  f.tree.write("outside/plain.md", "x");
  f.tree.write("outside/.env", "KEY=1");
  f.tree.write("ws/big.txt", std::string(kStagingLimit + 1, 'x'));
  // Neither 0xFF nor 0xFE can occur in UTF-8, so this file fails at its first byte.
  f.tree.write("ws/bad.txt", "\xFF\xFE");
  f.tree.write("ws/afile", "x");
  fs::create_symlink(f.tree.path() / "outside", f.ws / "out");
  fs::create_symlink(f.tree.path() / "outside/.env", f.ws / "innocent.md");
  const std::string ws = f.ws.string();
  struct Case {
    std::string root, rel, error;
  } cases[] = {
      {ws, ".env", ".env is withheld as a secret"},
      {ws, "keys\\id_rsa", "keys\\id_rsa is withheld as a secret"},
      {ws, "keys/id_rsa", "keys/id_rsa is withheld as a secret"},
      {ws, "/", "no path was given"},
      {ws, "a/../b.md", "a/../b.md is not a path inside the workspace"},
      {ws, "a//b.md", "a//b.md is not a path inside the workspace"},
      {ws, "C:/b.md", "C:/b.md is not a path inside the workspace"},
      // A link may not carry the read out of the folder.
      {ws, "out/plain.md", "out/plain.md is not a path inside the workspace"},
      // The root must be a folder.
      {(f.ws / "afile").string(), "x.md", "x.md is not a path inside the workspace"},
      {(f.tree.path() / "none").string(), "x.md", "x.md is not a path inside the workspace"},
      // Only the open workspace: another existing folder is refused.
      {(f.tree.path() / "outside").string(), "plain.md",
       "plain.md is not a path inside the workspace"},
      {ws, "big.txt",
       "big.txt is " + std::to_string(kStagingLimit + 1) + " bytes; the staging limit is 4194304"},
      {ws, "bad.txt", "bad.txt: stream did not contain valid UTF-8"},
      {ws, "missing.md", "missing.md: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto staged = stage_upload(f.capture, f.ws, c.root, c.rel);
    // Stops the test here on a success, before error() is read from an outcome that has none. The
    // sentences quote the path just as it was passed, backslashes included.
    ASSERT_FALSE(staged) << c.rel;
    EXPECT_EQ(staged.error(), c.error);
  }
  // The refused out/plain.md would have been staged under this name, so its absence shows that the
  // refusal left no copy behind.
  EXPECT_FALSE(fs::exists(f.capture / "staged" / "out__plain.md.txt"));

  // A link that stays inside but names a secret is tested where it leads.
  fs::create_directories(f.ws / "cfg");
  f.tree.write("ws/cfg/.env.local", "KEY=2");
  fs::create_symlink(f.ws / "cfg/.env.local", f.ws / "settings.md");
  // The requested name is harmless and its target lies inside the workspace, so only the resolved
  // name, .env.local, can cause the refusal. The sentence still names the link.
  auto hidden = stage_upload(f.capture, f.ws, ws, "settings.md");
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), "settings.md is withheld as a secret");
}

TEST(Staging, TakesFilesOfTheOpenWorkspaceOnly) {
  Fixture f;
  f.tree.write("ws/a.md", "x");
  fs::create_symlink(f.ws, f.tree.path() / "ws-link");
  // The root is spelled differently from the open workspace but leads to the same folder, so it is
  // accepted.
  EXPECT_TRUE(stage_upload(f.capture, f.ws, (f.tree.path() / "ws-link").string(), "a.md"));
  // No workspace and a workspace with an empty path must behave alike: the root exists and holds
  // a.md, yet both refuse it.
  for (const auto& open : {std::optional<fs::path>(), std::optional<fs::path>(fs::path())}) {
    auto staged = stage_upload(f.capture, open, f.ws.string(), "a.md");
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), "a.md is not a path inside the workspace");
  }
}

TEST(Staging, ExactlyTheLimitIsStaged) {
  Fixture f;
  // The limit is inclusive and applies to the file's own bytes: the staged text is longer than
  // this by its header and is still accepted.
  f.tree.write("ws/edge.txt", std::string(kStagingLimit, 'x'));
  EXPECT_TRUE(stage_upload(f.capture, f.ws, f.ws.string(), "edge.txt"));
}

TEST(Attach, PathsComeFromTheWorkspaceTheCaptureFolderOrThePicker) {
  Fixture f;
  fs::path inside = f.tree.write("ws/src/a.ts", "x");
  fs::path staged = f.tree.write("copilot-artifacts/staged/a.ts.txt", "x");
  fs::path outside = f.tree.write("home/notes.md", "x");
  // Lies in the same folder as notes.md, so a pick must allow that one file and not its
  // neighbours.
  fs::path picked = f.tree.write("home/picked.md", "x");
  f.tree.write("ws/cfg/credentials.json", "x");
  fs::create_symlink(f.ws / "cfg/credentials.json", f.ws / "plain.json");
  fs::create_symlink(outside, f.ws / "escape.md");
  // Only picked.md is listed as a pick; the other two sources are whole folders.
  AttachSources sources{f.ws, f.capture, {picked.string()}};

  EXPECT_EQ(check_attach_paths({inside.string(), staged.string(), picked.string()}, sources),
            std::nullopt);

  const std::string outside_text =
      "refusing to send a file from outside the workspace to a third party: ";
  const std::string secret_text = "refusing to send a secret-bearing file to a third party: ";
  struct Case {
    std::vector<std::string> paths;
    std::string error;
  } cases[] = {
      {{}, "no files to attach"},
      {{outside.string()}, outside_text + outside.string()},
      {{(f.ws / "escape.md").string()}, outside_text + (f.ws / "escape.md").string()},
      {{(f.ws / "src/../../home/notes.md").string()},
       outside_text + (f.ws / "src/../../home/notes.md").string()},
      {{"src/a.ts"}, outside_text + "src/a.ts"},
      {{(f.ws / "plain.json").string()}, secret_text + (f.ws / "plain.json").string()},
      {{"C:\\Users\\me\\credentials\\a.txt"}, secret_text + "C:\\Users\\me\\credentials\\a.txt"},
      {std::vector<std::string>(21, inside.string()),
       "Copilot takes 20 files at a time; 21 were offered"},
      // The secret refusal wins over the count.
      {[&] {
         // The secret sits last among 21 paths, so it is found only if the whole list is searched
         // before the count is refused.
         std::vector<std::string> many(21, inside.string());
         many.back() = (f.ws / "id_rsa").string();
         return many;
       }(),
       secret_text + (f.ws / "id_rsa").string()},
  };
  // The Windows path among these cases shows that a folder name can mark a secret too, and that
  // this refusal comes before the one for lying outside the workspace.
  for (const auto& c : cases) {
    EXPECT_EQ(check_attach_paths(c.paths, sources), c.error) << c.error;
  }
  // Twenty is still allowed. Repeats are not merged: the same path given 21 times was refused
  // above.
  EXPECT_EQ(check_attach_paths(std::vector<std::string>(20, inside.string()), sources),
            std::nullopt);

  // With no folder open only the capture folder and the picks remain.
  AttachSources no_workspace{std::nullopt, f.capture, {}};
  // The same file was accepted above, so only the missing workspace makes the difference.
  EXPECT_EQ(check_attach_paths({inside.string()}, no_workspace), outside_text + inside.string());
  EXPECT_EQ(check_attach_paths({staged.string()}, no_workspace), std::nullopt);

  // A capture folder that could not be had (an empty path) allows nothing, not everything.
  AttachSources no_capture{std::nullopt, fs::path(), {}};
  EXPECT_EQ(check_attach_paths({outside.string()}, no_capture), outside_text + outside.string());
  EXPECT_EQ(check_attach_paths({"/etc/hostname"}, no_capture), outside_text + "/etc/hostname");
  // A workspace that is present but empty must act like none, since an empty path taken as a
  // prefix would match every file.
  AttachSources empty_workspace{fs::path(), fs::path(), {}};
  EXPECT_EQ(check_attach_paths({outside.string()}, empty_workspace),
            outside_text + outside.string());
}

}  // namespace
}  // namespace qor::copilot
