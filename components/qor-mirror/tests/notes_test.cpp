#include "qor/mirror/notes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "qor/testing/temp_tree.h"

namespace qor::mirror {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kClosing =
    "---\n\nThis note links into the mirrored tree beside it. That tree is the project's\n"
    "*current* state, not its state during this conversation \xe2\x80\x94 see ADR-0009.\n";

TEST(SessionNote, TheBytesOfTheNote) {
  EXPECT_EQ(kClosing.size(), 156u);
  SessionNoteInput bare{"2025-03-07", "a1b2", "", "", {}, {}};
  EXPECT_EQ(mirror_session_note_text(bare, "2025-03-07", "a1b2"),
            "# Session\n\nDate: 2025-03-07  \nSession: a1b2\n\n" + std::string(kClosing));
  SessionNoteInput full{"d", "i", "  ", "Sum\n", {"src/a b.rs", ""}, {"Use X", ""}};
  EXPECT_EQ(mirror_session_note_text(full, "d", "i"),
            "#   \n\nDate: d  \nSession: i\n\nSum\n\n\n## Decisions\n\n- Use X\n- \n\n"
            "## Files touched\n\n- [src/a b.rs](../src/a b.rs)\n- [](../)\n\n" +
                std::string(kClosing));
}

TEST(SessionNote, CleaningAndWritingBelowTheDestination) {
  EXPECT_EQ(mirror_session_id_clean("2025/03/07 12:30", 32), "202503071230");
  EXPECT_EQ(mirror_session_id_clean("0123456789abcdef-0123-4567-89ab-cdef01234567", 32).size(),
            32u);
  testing::TempTree tree;
  fs::path dest = tree.path() / "gone" / "dest";
  MirrorManifest manifest;
  SessionNoteInput note{"***", "x", "", "", {}, {}};
  EXPECT_EQ(mirror_write_session_note(dest, note, manifest).error(),
            "a session note needs a date and an id");
  EXPECT_FALSE(fs::exists(dest));
  note.date = "2025-03-07";
  auto path = mirror_write_session_note(dest, note, manifest);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path.value(), (dest / "_sessions" / "2025-03-07-x.md").string());
  EXPECT_EQ(manifest.notes.count("2025-03-07-x.md"), 1u);
  EXPECT_TRUE(mirror_write_session_note(dest, note, manifest)) << "its own note is rewritten";
  tree.write("gone/dest/_sessions/2025-03-08-x.md", "someone's");
  note.date = "2025-03-08";
  EXPECT_EQ(mirror_write_session_note(dest, note, manifest).error(),
            "a file the mirror did not write is already there: _sessions/2025-03-08-x.md");
  EXPECT_EQ(testing::TempTree::read(dest / "_sessions/2025-03-08-x.md"), "someone's");
  note.date = "2025-03-07";

  // A link put in place of the notes folder redirects nothing.
  fs::path elsewhere = tree.mkdir("elsewhere");
  fs::remove_all(dest / "_sessions");
  fs::create_directory_symlink(elsewhere, dest / "_sessions");
  EXPECT_FALSE(mirror_write_session_note(dest, note, manifest));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
}  // namespace qor::mirror
