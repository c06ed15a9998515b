/*
 * Checks the rules for files in the capture folder: which paths count as inside it, how a captured
 * file is saved into a workspace or to a chosen path, and which ones get a preview. Except for the
 * pure path cases, the tests run on a fresh temporary tree with one captured file, and compare
 * error texts word for word.
 */
#include "qor/copilot/capture_files.h"

#include <gtest/gtest.h>

#include "qor/testing/temp_tree.h"

namespace qor::copilot {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// The folder itself counts as inside. "copilot-artifacts2" shares the leading text but not the
// component, so comparing string prefixes would wrongly accept it. Any ".." is refused, even in
// "x/../a.png", which would lead back inside.
TEST(CaptureDir, ContainmentComparesWholeComponentsExactly) {
  const fs::path dir = "/home/u/.config/scrivlet/copilot-artifacts";
  struct Case {
    std::string path;
    bool inside;
  } cases[] = {
      {"/home/u/.config/scrivlet/copilot-artifacts/a.png", true},
      {"/home/u/.config/scrivlet/copilot-artifacts/staged/x.txt", true},
      {"/home/u/.config/scrivlet/copilot-artifacts", true},
      {"/home/u/.config/scrivlet/copilot-artifacts/", true},
      {"/home/u/.config/scrivlet/Copilot-Artifacts/a.png", false},  // names keep their case
      {"/home/u/.config/scrivlet/copilot-artifacts2/a.png", false},
      {"/home/u/.config/scrivlet/copilot-artifacts/../settings.json", false},
      {"/home/u/.config/scrivlet/copilot-artifacts/x/../a.png", false},
      {"/home/u/.config/scrivlet", false},
      {"copilot-artifacts/a.png", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lies_in_capture_dir(dir, c.path), c.inside) << c.path;
  EXPECT_TRUE(is_full_path("/tmp/x"));
  EXPECT_FALSE(is_full_path("x"));
  // A drive path is not a full path here, since it does not begin with a slash.
  EXPECT_FALSE(is_full_path("C:\\x"));
  EXPECT_FALSE(is_full_path(""));
}

// The order of the fields matters: tree is built first, because the initialisers below it create
// their folders and the file in it.
struct Fixture {
  TempTree tree;
  fs::path dir = tree.mkdir("copilot-artifacts");
  fs::path ws = tree.mkdir("ws");
  fs::path captured = tree.write("copilot-artifacts/report.csv", "a,b\n");
};

TEST(CaptureDir, SaveIntoWorkspaceNeverOverwrites) {
  Fixture f;
  // Neither "out" nor "new" exists yet, so this also shows that the save creates parent folders.
  auto saved =
      save_artifact_into_workspace(f.dir, f.ws.string(), "out/new/report.csv", f.captured.string());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved.value(), (f.ws / "out/new/report.csv").string());
  EXPECT_EQ(TempTree::read(f.ws / "out/new/report.csv"), "a,b\n");

  f.tree.write("ws/kept.csv", "mine");
  auto taken = save_artifact_into_workspace(f.dir, f.ws.string(), "kept.csv", f.captured.string());
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "kept.csv already exists -- choose another name; nothing was written");
  // The refusal alone is not enough; the earlier content must still be there.
  EXPECT_EQ(TempTree::read(f.ws / "kept.csv"), "mine");
}

TEST(CaptureDir, SaveRefusals) {
  Fixture f;
  // This file really exists, so the first two refusals come from where it lies and not from its
  // absence.
  f.tree.write("elsewhere.txt", "x");
  const std::string from = f.captured.string();
  // Each row breaks one rule and expects its own message. The capture folder given as the source
  // passes the location rule but is not a file, so it is reported as no longer there. "nul.csv" is
  // refused because NUL is a reserved device name on Windows, although Linux would allow it.
  struct Case {
    std::string root, rel, from, error;
  } cases[] = {
      {f.ws, "a.csv", (f.dir / ".." / "elsewhere.txt").string(),
       "refusing to copy a file that is not a captured artifact"},
      {f.ws, "a.csv", (f.tree.path() / "elsewhere.txt").string(),
       "refusing to copy a file that is not a captured artifact"},
      {f.ws, "a.csv", f.dir.string(), "the captured file is no longer there: " + f.dir.string()},
      {f.ws, "a.csv", (f.dir / "gone.csv").string(),
       "the captured file is no longer there: " + (f.dir / "gone.csv").string()},
      {(f.tree.path() / "nope").string(), "a.csv", from,
       "not a workspace: " + (f.tree.path() / "nope").string()},
      {f.ws, "../a.csv", from, "path escapes the workspace root: ../a.csv"},
      {f.ws, "nul.csv", from, "not a usable workspace path: nul.csv"},
  };
  for (const auto& c : cases) {
    auto saved = save_artifact_into_workspace(f.dir, c.root, c.rel, c.from);
    ASSERT_FALSE(saved) << c.rel << " from " << c.from;
    EXPECT_EQ(saved.error(), c.error);
  }

  // A link in the capture folder does not hand over a file from outside it.
  fs::create_symlink(f.tree.path() / "elsewhere.txt", f.dir / "link.txt");
  // The link's own path lies inside the folder, so a check of the text alone would pass; its
  // target decides. No error text is pinned here, only that nothing was written.
  auto linked =
      save_artifact_into_workspace(f.dir, f.ws.string(), "l.txt", (f.dir / "link.txt").string());
  ASSERT_FALSE(linked);
  EXPECT_FALSE(fs::exists(f.ws / "l.txt"));
}

TEST(CaptureDir, SaveAsReplacesAtAFullPath) {
  Fixture f;
  const std::string to = (f.tree.path() / "picked" / "r.csv").string();
  auto saved = save_artifact_as(f.dir, f.captured.string(), to);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved.value(), to);
  // The source changes between the two saves, so reading "new" proves that the second one replaced
  // the file. Saving into a workspace refuses the same situation.
  f.tree.write("copilot-artifacts/report.csv", "new");
  ASSERT_TRUE(save_artifact_as(f.dir, f.captured.string(), to));
  EXPECT_EQ(TempTree::read(to), "new");

  EXPECT_EQ(save_artifact_as(f.dir, f.captured.string(), "r.csv").error(),
            "not a full path: r.csv");
  EXPECT_EQ(save_artifact_as(f.dir, f.captured.string(), f.ws.string()).error(),
            f.ws.string() + " is a folder -- choose a file name");
  EXPECT_EQ(save_artifact_as(f.dir, "/etc/hostname", to).error(),
            "refusing to copy a file that is not a captured artifact");
}

// A file that is no image or is too large gives success with an empty string, meaning no preview.
// Failure is kept for a file that is missing or outside the folder.
TEST(CaptureDir, PreviewOnlyImagesUpToTheLimit) {
  Fixture f;
  f.tree.write("copilot-artifacts/tiny.png", "abc");
  f.tree.write("copilot-artifacts/notes.md", "# x");
  // The limit is inclusive: one byte more gives no preview, while edge.png at exactly
  // kPreviewLimit still gets one.
  f.tree.write("copilot-artifacts/big.png", std::string(kPreviewLimit + 1, 'x'));
  f.tree.write("copilot-artifacts/edge.png", std::string(kPreviewLimit, 'x'));
  // The three bytes of "abc" encode to the four characters YWJj with no padding.
  EXPECT_EQ(artifact_preview(f.dir, (f.dir / "tiny.png").string()).value(),
            "data:image/png;base64,YWJj");
  EXPECT_EQ(artifact_preview(f.dir, (f.dir / "notes.md").string()).value(), "");
  EXPECT_EQ(artifact_preview(f.dir, (f.dir / "big.png").string()).value(), "");
  EXPECT_NE(artifact_preview(f.dir, (f.dir / "edge.png").string()).value(), "");
  auto missing = artifact_preview(f.dir, (f.dir / "gone.png").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // A path outside gets the location message, not the one for a missing file, so the answer does
  // not reveal whether the file exists.
  EXPECT_EQ(artifact_preview(f.dir, "/etc/x.png").error(),
            "that file is not in the capture directory");
}

}  // namespace
}  // namespace qor::copilot
