// Unified diffs taken from the history of a real repository: the test builds a repository with
// generated edits (replacements, insertions, deletions, several per file), then diffs every
// commit against its parent and checks that placing each file's diff on the parent's text gives
// exactly the commit's text.

#include <git2.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "qor/patch/patch_block.h"
#include "qor/patch/placement.h"
#include "qor/testing/temp_tree.h"

namespace qor::patch {
namespace {

using Lines = std::vector<std::string>;

void check(int result, const char* what) {
  if (result < 0) {
    const git_error* error = git_error_last();
    FAIL() << what << ": " << (error ? error->message : "unknown libgit2 error");
  }
}

// Every line is unique (a running number), so any context of a hunk names one place; the first
// line of a file is never edited, so no hunk is left without a line above it. One line in seven
// is a fence, as the Markdown files of a real history hold, kept unique by its number.
class History {
 public:
  explicit History(unsigned seed) : random_(seed) {}

  std::string fresh_line() {
    static const char* kWords[] = {"alpha",          "  beta(x);",   "\tgamma = 1;",
                                   "delta  epsilon", "return zeta;", "// eta"};
    std::size_t pick = random_() % 7;
    if (pick == 6) return "```js" + std::to_string(next_++);
    return kWords[pick] + std::string(" #") + std::to_string(next_++);
  }

  Lines new_file(int index) {
    Lines lines{"header of file " + std::to_string(index)};
    int count = 20 + static_cast<int>(random_() % 40);
    for (int i = 0; i < count; ++i) lines.push_back(fresh_line());
    return lines;
  }

  void edit(Lines& lines) {
    int edits = 1 + static_cast<int>(random_() % 3);
    for (int e = 0; e < edits; ++e) {
      std::size_t at = 1 + random_() % (lines.size() - 1);
      switch (random_() % 4) {
        case 0:  // replace one line
          lines[at] = fresh_line();
          break;
        case 1: {  // insert a few lines after `at`
          std::size_t count = 1 + random_() % 4;
          for (std::size_t i = 0; i < count; ++i) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at + 1 + i), fresh_line());
          }
          break;
        }
        case 2: {  // delete up to three lines, keeping a few
          if (lines.size() < 8) break;
          std::size_t count = std::min<std::size_t>(1 + random_() % 3, lines.size() - at);
          lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at),
                      lines.begin() + static_cast<std::ptrdiff_t>(at + count));
          break;
        }
        default:  // replace a range by other lines
          if (at + 2 < lines.size()) {
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at),
                        lines.begin() + static_cast<std::ptrdiff_t>(at + 2));
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), fresh_line());
          }
          break;
      }
    }
  }

  std::mt19937& random() { return random_; }

 private:
  std::mt19937 random_;
  std::uint64_t next_ = 0;
};

std::string text_of(const Lines& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

class DiffCorpus : public ::testing::Test {
 protected:
  void SetUp() override { git_libgit2_init(); }
  void TearDown() override {
    if (repo_) git_repository_free(repo_);
    git_libgit2_shutdown();
  }

  // Writes the files as a tree and commits it on HEAD.
  void commit(const std::map<std::string, Lines>& files, git_commit* parent, git_oid* out) {
    git_treebuilder* builder = nullptr;
    check(git_treebuilder_new(&builder, repo_, nullptr), "tree builder");
    for (const auto& [name, lines] : files) {
      std::string text = text_of(lines);
      git_oid blob;
      check(git_blob_create_from_buffer(&blob, repo_, text.data(), text.size()), "blob");
      check(git_treebuilder_insert(nullptr, builder, name.c_str(), &blob, GIT_FILEMODE_BLOB),
            "tree entry");
    }
    git_oid tree_id;
    check(git_treebuilder_write(&tree_id, builder), "tree");
    git_treebuilder_free(builder);
    git_tree* tree = nullptr;
    check(git_tree_lookup(&tree, repo_, &tree_id), "tree lookup");
    git_signature* who = nullptr;
    check(git_signature_new(&who, "Test", "test@example.invalid", 1700000000, 0), "signature");
    const git_commit* parents[] = {parent};
    check(git_commit_create(out, repo_, "HEAD", who, who, nullptr, "edit", tree, parent ? 1 : 0,
                            parents),
          "commit");
    git_signature_free(who);
    git_tree_free(tree);
  }

  std::string blob_text(git_tree* tree, const std::string& name) {
    git_tree_entry* entry = nullptr;
    if (git_tree_entry_bypath(&entry, tree, name.c_str()) < 0) return "";
    git_blob* blob = nullptr;
    check(git_blob_lookup(&blob, repo_, git_tree_entry_id(entry)), "blob lookup");
    std::string text(static_cast<const char*>(git_blob_rawcontent(blob)),
                     static_cast<std::size_t>(git_blob_rawsize(blob)));
    git_blob_free(blob);
    git_tree_entry_free(entry);
    return text;
  }

  git_repository* repo_ = nullptr;
};

TEST_F(DiffCorpus, EveryDiffOfTheHistoryReplaysExactly) {
  qor::testing::TempTree tree;
  check(git_repository_init(&repo_, tree.path().c_str(), 0), "init");
  History history(20240611);
  std::map<std::string, Lines> files;
  for (int i = 0; i < 8; ++i) files["file" + std::to_string(i) + ".txt"] = history.new_file(i);
  git_oid head;
  commit(files, nullptr, &head);
  for (int revision = 0; revision < 90; ++revision) {
    for (int k = 0; k < 3; ++k) {
      auto it = files.begin();
      std::advance(it, history.random()() % files.size());
      history.edit(it->second);
    }
    git_commit* parent = nullptr;
    check(git_commit_lookup(&parent, repo_, &head), "parent");
    commit(files, parent, &head);
    git_commit_free(parent);
  }

  // Replay: every commit against its parent, as git writes the diff.
  git_revwalk* walk = nullptr;
  check(git_revwalk_new(&walk, repo_), "revwalk");
  check(git_revwalk_push_head(walk), "revwalk head");
  std::size_t checked = 0;
  git_oid id;
  while (git_revwalk_next(&id, walk) == 0) {
    git_commit* commit = nullptr;
    check(git_commit_lookup(&commit, repo_, &id), "commit");
    if (git_commit_parentcount(commit) == 0) {
      git_commit_free(commit);
      continue;
    }
    git_commit* parent = nullptr;
    check(git_commit_parent(&parent, commit, 0), "parent");
    git_tree* before = nullptr;
    git_tree* after = nullptr;
    check(git_commit_tree(&before, parent), "parent tree");
    check(git_commit_tree(&after, commit), "tree");
    git_diff* diff = nullptr;
    check(git_diff_tree_to_tree(&diff, repo_, before, after, nullptr), "diff");
    git_buf patch_text = GIT_BUF_INIT;
    check(git_diff_to_buf(&patch_text, diff, GIT_DIFF_FORMAT_PATCH), "diff text");
    std::string answer =
        "Here is the change:\n```diff\n" + std::string(patch_text.ptr, patch_text.size) + "```\n";
    for (const PatchBlock& block : parse_patch_blocks(answer)) {
      SCOPED_TRACE(block.path + " in\n" + answer);
      std::string old_text = blob_text(before, block.path);
      PlacementResult placed = place_patch_hunks(old_text, block);
      if (auto* fault = std::get_if<PatchFault>(&placed)) {
        ADD_FAILURE() << fault->message;
        continue;
      }
      EXPECT_EQ(std::get<PatchPlacement>(placed).text, blob_text(after, block.path));
      ++checked;
    }
    git_buf_dispose(&patch_text);
    git_diff_free(diff);
    git_tree_free(before);
    git_tree_free(after);
    git_commit_free(parent);
    git_commit_free(commit);
  }
  git_revwalk_free(walk);
  EXPECT_GE(checked, 200u);
}

}  // namespace
}  // namespace qor::patch
