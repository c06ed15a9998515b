/*
 * Checks how files are rated by name and size, which folder names are skipped, and what a scan of
 * a real temporary tree records. The scan tests build a tree, run context_scan_workspace on it and
 * look at its separate results: entries for what is shown, files for what may be picked, and
 * withheld for what is held back with a reason. A path can be in the first without being in the
 * second, and the small lookup helpers exist to test each list by itself.
 */
#include "qor/context/scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "qor/testing/temp_tree.h"

namespace qor::context {
namespace {

namespace fs = std::filesystem;
using qor::testing::TempTree;

// The pointer leads into scan.entries, so the scan must outlive it; nullptr means the path was not
// recorded.
const ScanEntry* find_entry(const ContextScan& scan, std::string_view rel) {
  for (const ScanEntry& e : scan.entries) {
    if (e.rel == rel) return &e;
  }
  return nullptr;
}
bool is_candidate(const ContextScan& scan, std::string_view rel) {
  return std::any_of(scan.files.begin(), scan.files.end(),
                     [&](const ContextFile& f) { return f.rel == rel; });
}
const WithheldFile* find_withheld(const ContextScan& scan, std::string_view rel) {
  for (const WithheldFile& w : scan.withheld) {
    if (w.rel == rel) return &w;
  }
  return nullptr;
}

// The filters the commands pass, reduced to what these tests touch.
ScanOptions command_like_options() {
  return standard_scan_options(
      [](std::string_view name) { return !name.empty() && name[0] == '.'; },
      [](std::string_view rel) {
        // Without a slash rfind returns npos, and npos + 1 wraps to 0, so for a file at the root
        // the whole rel is tested as the name.
        return rel.find("secret") != std::string_view::npos ||
               rel.substr(rel.rfind('/') + 1).starts_with(".env");
      });
}

// The rows come in pairs around thresholds. README.md keeps 10 through three folders and drops to
// 9 at four; a document of 200000 bytes still rates 10, while README.md at 200001 drops to 7. A
// data file rated 2 at the root ends at 0 six folders down.
TEST(FileImportanceTest, Table) {
  struct Case {
    const char* rel;
    std::uint64_t size;
    std::int32_t importance;
  };
  for (const Case& c : std::vector<Case>{
           {"README.md", 100, 10},
           {"a/README.md", 100, 10},
           {"a/b/c/README.md", 100, 10},
           {"a/b/c/d/README.md", 100, 9},
           {"README.md", 200001, 7},
           {"notes.txt", 200000, 10},
           {"Makefile", 10, 6},
           {"main", 10, 3},
           {"main.rs", 10, 9},
           {"__init__.py", 150, 0},
           {"__init__.py", 300, 7},
           {"LICENSE.md", 10, 0},
           {"package-lock.json", 10, 0},
           {"dist/app.min.js", 10, 0},
           {"docs/guide.rst", 10, 8},
           {"docker-compose.yml", 10, 6},
           {"App.csproj", 10, 9},
           {"web.csproj", 10, 6},
           {"config.yaml", 10, 5},
           {"data.csv", 10, 2},
           {"a/b/c/d/e/f/data.csv", 10, 0},
           {"picture.png", 10, 3},
       }) {
    EXPECT_EQ(file_importance(c.rel, c.size), c.importance) << c.rel << " " << c.size;
  }
  // The stem ends at the first dot and is lowered, the extension starts after the last one. A name
  // that begins with its only dot therefore has an empty stem and is all extension.
  EXPECT_EQ(name_stem("x/.env"), "");
  EXPECT_EQ(name_extension(".gitignore"), "gitignore");
  EXPECT_EQ(name_extension("a.tar.gz"), "gz");
  EXPECT_EQ(name_stem("A.Tar.gz"), "a");
}

// Case is ignored, yet the match is on particular shapes: "App.WebView2" and ".webview2" are
// skipped while plain "webview2" is kept, and "dist-info" is skipped only as a whole name.
TEST(ContextSkipDirTest, Names) {
  for (const char* skipped : {"Node_Modules", "Build", ".webview2", "App.WebView2", "venv", ".VENV",
                              "dist-info", "DerivedData"}) {
    EXPECT_TRUE(context_skip_dir(skipped)) << skipped;
  }
  for (const char* kept : {"webview2", "my.dist-info", "src", "", "builds"}) {
    EXPECT_FALSE(context_skip_dir(kept)) << kept;
  }
}

TEST(ContextScanTest, SizeCapSecretsAndSkippedFolders) {
  TempTree tree;
  // 204800 is 200 * 1024. A file of exactly that size is already over the cap, and one byte less
  // is still a candidate.
  tree.write("at-cap.bin", std::string(204800, 'x'));
  tree.write("below-cap.bin", std::string(204799, 'x'));
  tree.write(".env", "KEY=1");
  tree.write("secrets/inner.txt", "x");
  tree.write(".github/workflow.yml", "x");
  tree.write("node_modules/x/index.js", "x");
  tree.write("src/main.rs", "fn main() {}");
  ContextScan scan = context_scan_workspace(tree.path(), command_like_options());

  // A file over the cap stays visible as an entry and is only barred from being picked, unlike a
  // secret, which loses its entry as well.
  ASSERT_NE(find_entry(scan, "at-cap.bin"), nullptr);
  EXPECT_FALSE(is_candidate(scan, "at-cap.bin"));
  ASSERT_NE(find_withheld(scan, "at-cap.bin"), nullptr);
  EXPECT_EQ(find_withheld(scan, "at-cap.bin")->reason,
            "200 KB \xe2\x80\x94 over the size cap for one attachment");
  EXPECT_TRUE(is_candidate(scan, "below-cap.bin"));

  // Secrets, files and folders alike, leave no entry and are never walked.
  for (const char* secret : {".env", "secrets"}) {
    ASSERT_NE(find_withheld(scan, secret), nullptr) << secret;
    EXPECT_EQ(find_withheld(scan, secret)->reason, kSecretReason);
    EXPECT_EQ(find_entry(scan, secret), nullptr) << secret;
  }
  EXPECT_EQ(find_entry(scan, "secrets/inner.txt"), nullptr);
  // Skipped folders leave no entry either: .github falls to the filter on leading dots,
  // node_modules to the list of names.
  EXPECT_EQ(find_entry(scan, ".github"), nullptr);
  EXPECT_EQ(find_entry(scan, "node_modules"), nullptr);

  const ScanEntry* source = find_entry(scan, "src/main.rs");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->depth, 1u);
  EXPECT_EQ(source->size, 12u);
  EXPECT_EQ(scan.file_count, 3u);  // the two .bin files and main.rs
  EXPECT_EQ(scan.dir_count, 1u);
  EXPECT_FALSE(scan.truncated);
}

// Links and pipes appear as plain entries that are neither folders nor candidates, and they are
// not reported as withheld. Were the link "docs" treated as a folder, files outside the workspace
// would enter the scan.
TEST(ContextScanTest, LinksAreShownButNeverPicked) {
  TempTree outside;
  outside.write("private.md", "not part of the workspace");
  outside.mkdir("elsewhere");
  outside.write("elsewhere/notes.md", "x");
  TempTree tree;
  tree.write("README.md", "x");
  fs::create_symlink(outside.path() / "private.md", tree.path() / "a.md");
  fs::create_symlink(outside.path() / "elsewhere", tree.path() / "docs");
  // A pipe without a writer would block a reader that opens it, so it must not become a candidate
  // despite its .md name.
  ASSERT_EQ(::mkfifo((tree.path() / "pipe.md").c_str(), 0600), 0);
  ContextScan scan = context_scan_workspace(tree.path(), {});

  for (const char* special : {"a.md", "docs", "pipe.md"}) {
    const ScanEntry* entry = find_entry(scan, special);
    ASSERT_NE(entry, nullptr) << special;
    EXPECT_FALSE(entry->is_dir) << special;
    EXPECT_FALSE(is_candidate(scan, special)) << special;
    EXPECT_EQ(find_withheld(scan, special), nullptr) << special;
  }
  EXPECT_EQ(find_entry(scan, "docs/notes.md"), nullptr);
  EXPECT_TRUE(is_candidate(scan, "README.md"));
  EXPECT_EQ(scan.files.size(), 1u);
}

// Depth counts the folders above an entry: "a" is 0 and "a/b/c/d/e/f/g" is 6. Entries at depth 6
// are still recorded, but a folder there is marked not_descended and its content stays out.
TEST(ContextScanTest, DepthLimit) {
  TempTree tree;
  tree.write("a/b/c/d/e/f/x.txt", "x");
  tree.write("a/b/c/d/e/f/g/hidden.txt", "x");
  ContextScan scan = context_scan_workspace(tree.path(), {});
  const ScanEntry* deepest = find_entry(scan, "a/b/c/d/e/f/g");
  ASSERT_NE(deepest, nullptr);
  EXPECT_TRUE(deepest->is_dir);
  EXPECT_TRUE(deepest->not_descended);
  EXPECT_EQ(deepest->depth, 6u);
  ASSERT_NE(find_entry(scan, "a/b/c/d/e/f/x.txt"), nullptr);
  EXPECT_EQ(find_entry(scan, "a/b/c/d/e/f/x.txt")->depth, 6u);
  EXPECT_FALSE(find_entry(scan, "a/b/c/d/e/f")->not_descended);
  EXPECT_EQ(find_entry(scan, "a/b/c/d/e/f/g/hidden.txt"), nullptr);
}

TEST(ContextScanTest, EntryLimitAndUnlistableRoot) {
  TempTree tree;
  for (int i = 0; i < 12; ++i) tree.write("f" + std::to_string(i) + ".txt", "x");
  ScanOptions options;
  options.entry_limit = 10;
  ContextScan scan = context_scan_workspace(tree.path(), options);
  EXPECT_EQ(scan.entries.size(), 10u);
  EXPECT_TRUE(scan.truncated);

  // A limit equal to the number of files is not a truncation; the flag needs at least one entry
  // that did not fit.
  options.entry_limit = 12;
  EXPECT_FALSE(context_scan_workspace(tree.path(), options).truncated);

  // A root that cannot be listed gives an empty scan, not an exception, and does not count as
  // truncated. Callers that need an error must check the folder first.
  ContextScan none = context_scan_workspace(tree.path() / "missing", {});
  EXPECT_TRUE(none.entries.empty());
  EXPECT_EQ(none.file_count, 0u);
  EXPECT_FALSE(none.truncated);
}

}  // namespace
}  // namespace qor::context
