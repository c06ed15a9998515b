#include "qor/mirror/policy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "qor/base/hex.h"
#include "qor/base/sha256.h"
#include "qor/testing/temp_tree.h"
#include "qor/testing/test_child.h"

namespace qor::mirror {
namespace {

namespace fs = std::filesystem;

struct Project {
  testing::TempTree tree;
  fs::path root = tree.mkdir("proj");
  fs::path dest = tree.path() / "cloud" / "Quorvane" / "proj";
  MirrorManifest manifest;

  void write(std::string_view rel, std::string_view text) const {
    tree.write("proj/" + std::string(rel), text);
  }
  MirrorTally run(bool dry = false, MirrorLimits limits = {}) {
    auto result = mirror_run(root.string(), dest.string(), limits, dry, manifest, root.string());
    EXPECT_TRUE(result) << result.error();
    return result ? std::move(result).value() : MirrorTally{};
  }
};

std::vector<std::string> rels(const MirrorTally& t) {
  std::vector<std::string> out;
  for (const auto& m : t.mirrored) out.push_back(m.rel);
  return out;
}

const Skipped* skipped(const MirrorTally& t, std::string_view rel) {
  for (const auto& s : t.skipped) {
    if (s.rel == rel) return &s;
  }
  return nullptr;
}

TEST(MirrorVerdict, NamesNoiseAndTheAllowList) {
  Project p;
  const std::pair<std::string_view, std::string_view> files[] = {
      {"Makefile", ""},
      {"LICENSE", ""},
      {"Dockerfile.dev", ""},
      {"index.d.ts", ""},
      {"Report.PDF", "%PDF-1.4 (hello)"},
      {"archive.tar.gz", ". gz"},
      {"name.", ""},
      {"data.xlsx", ""},
      {"package-lock.json", "{}"},
      {"app.min.js", ""},
      {"api.generated.d.ts", ""},
      {"id_rsa", "k"},
      {"bad.txt", "caf\xe9"},
      {"empty.md", ""},
  };
  for (const auto& [rel, text] : files) p.write(rel, text);
  MirrorTally t = p.run();
  EXPECT_EQ(rels(t), (std::vector<std::string>{"Dockerfile.dev", "LICENSE", "Makefile",
                                               "Report.PDF", "empty.md", "index.d.ts"}));
  const std::tuple<std::string_view, SkipReason, std::string_view> expected[] = {
      {"archive.tar.gz", SkipReason::notAllowed, ".gz is not on the allow-list"},
      {"name.", SkipReason::notAllowed, "no extension on the allow-list"},
      {"data.xlsx", SkipReason::notAllowed, ".xlsx is not on the allow-list"},
      {"package-lock.json", SkipReason::noise, "generated or vendored text"},
      {"app.min.js", SkipReason::noise, "generated or vendored text"},
      {"api.generated.d.ts", SkipReason::noise, "generated or vendored text"},
      {"id_rsa", SkipReason::refused, "a private key (id_rsa)"},
      {"bad.txt", SkipReason::binary, "not UTF-8 text, whatever the extension says"},
  };
  for (const auto& [rel, reason, detail] : expected) {
    const Skipped* s = skipped(t, rel);
    ASSERT_NE(s, nullptr) << rel;
    EXPECT_EQ(s->reason, reason) << rel;
    EXPECT_EQ(s->detail, detail) << rel;
  }
  EXPECT_EQ(testing::TempTree::read(p.dest / "Makefile"), "");
}

TEST(MirrorVerdict, SizeLimitsAndBudgetsAtTheirBoundaries) {
  Project p;
  p.write("a/exact.txt", std::string(1048576, 'a'));
  p.write("a/over.txt", std::string(1048577, 'a'));
  MirrorTally t = p.run(true);
  EXPECT_EQ(rels(t), (std::vector<std::string>{"a/exact.txt"}));
  EXPECT_EQ(skipped(t, "a/over.txt")->detail, "1048577 bytes, over the 1048576 byte limit");
  EXPECT_FALSE(t.truncated);

  Project q;
  q.write("b.txt", "b");
  q.write("a/z.md", "z");
  q.write("a/b.md", "b");
  MirrorLimits two;
  two.max_files = 2;
  MirrorTally u = q.run(true, two);
  EXPECT_EQ(rels(u), (std::vector<std::string>{"a/b.md", "a/z.md"}));
  EXPECT_EQ(skipped(u, "b.txt")->reason, SkipReason::budget);
  EXPECT_TRUE(u.truncated);
}

TEST(MirrorVerdict, SecretsInTextAndDocuments) {
  Project p;
  p.write("conf.yaml", "a: 1\nurl: https://bob:pa55word@example.com/\n");
  p.write("deck.pdf", "%PDF-1.4\n(line one)\n(postgres://u:secretpw@db/x)");
  MirrorTally t = p.run();
  const Skipped* yaml = skipped(t, "conf.yaml");
  ASSERT_NE(yaml, nullptr);
  EXPECT_EQ(yaml->reason, SkipReason::secret);
  EXPECT_EQ(yaml->line, 2u);
  const Skipped* pdf = skipped(t, "deck.pdf");
  ASSERT_NE(pdf, nullptr);
  EXPECT_EQ(pdf->detail, "a password inside a URL (8 characters, after `u:`) (paragraph 1)");
  EXPECT_FALSE(pdf->line);
}

TEST(MirrorRun, WalkOrderFoldersDepthAndLinks) {
  Project p;
  p.write("node_modules/x.js", "x");
  p.write("src/build/gen.c", "x");
  p.write(".env", "K=V");
  p.write("cfg/secrets/a.txt", "x");
  std::string deep = "d1/d2/d3/d4/d5/d6/d7/d8";
  p.write(deep + "/ok.txt", "deep");
  p.write(deep + "/d9/no.txt", "too deep");
  p.tree.write("outside/secret-free.txt", "outside");
  fs::create_directory_symlink(p.tree.path() / "outside", p.root / "linked");
  fs::create_symlink(p.tree.path() / "outside/secret-free.txt", p.root / "link.txt");
  MirrorTally t = p.run();
  EXPECT_EQ(rels(t), (std::vector<std::string>{deep + "/ok.txt"}));
  ASSERT_EQ(t.skipped.size(), 2u);
  EXPECT_EQ(t.skipped[0].rel, "cfg/secrets");
  EXPECT_EQ(t.skipped[0].detail, "named for a secret (secrets)");
  EXPECT_EQ(t.skipped[1].rel, deep + "/d9");
  EXPECT_EQ(t.skipped[1].detail, "deeper than the 8-level limit");
  EXPECT_TRUE(t.truncated);
}

TEST(MirrorRun, RerunsKeepCopiesAndRemoveTheirOwnStaleOnes) {
  Project p;
  p.write("a/one.txt", "1");
  p.write("two.txt", "2");
  MirrorTally first = p.run();
  EXPECT_TRUE(first.mirrored[0].written);
  MirrorTally again = p.run();
  EXPECT_FALSE(again.mirrored[0].written);
  EXPECT_TRUE(again.removed.empty());

  fs::remove(p.root / "a/one.txt");
  p.write("two.txt", "changed");
  MirrorTally dry = p.run(true);
  EXPECT_EQ(dry.removed, (std::vector<std::string>{"a/one.txt"}));
  EXPECT_TRUE(dry.mirrored[0].written);
  EXPECT_TRUE(fs::exists(p.dest / "a/one.txt"));
  EXPECT_EQ(testing::TempTree::read(p.dest / "two.txt"), "2");

  MirrorTally real = p.run();
  EXPECT_EQ(real.removed, (std::vector<std::string>{"a/one.txt"}));
  EXPECT_FALSE(fs::exists(p.dest / "a"));
  EXPECT_EQ(testing::TempTree::read(p.dest / "two.txt"), "changed");

  // A file that turns secret loses its earlier copy.
  p.write("two.txt", "-----BEGIN RSA PRIVATE KEY-----");
  MirrorTally secret = p.run();
  EXPECT_EQ(secret.removed, (std::vector<std::string>{"two.txt"}));
  EXPECT_FALSE(fs::exists(p.dest / "two.txt"));
}

TEST(MirrorRun, FilesTheMirrorDidNotWriteAreNeitherDeletedNorListedNorOverwritten) {
  Project p;
  p.write("notes.md", "project text");
  p.write("same.md", "same");
  p.tree.write("cloud/Quorvane/proj/user-file.docx", "the user's own");
  p.tree.write("cloud/Quorvane/proj/notes.md", "someone else's text");
  p.tree.write("cloud/Quorvane/proj/same.md", "same");
  p.tree.write("cloud/Quorvane/proj/_sessions/n.md", "note");
  MirrorTally t = p.run();
  EXPECT_TRUE(t.removed.empty());
  EXPECT_EQ(testing::TempTree::read(p.dest / "user-file.docx"), "the user's own");
  EXPECT_EQ(testing::TempTree::read(p.dest / "notes.md"), "someone else's text");
  const Skipped* notes = skipped(t, "notes.md");
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->reason, SkipReason::unreadable);
  EXPECT_EQ(notes->detail, kNotOurs);
  // Equal bytes are taken over as the mirror's own copy.
  EXPECT_EQ(rels(t), (std::vector<std::string>{"same.md"}));
  EXPECT_TRUE(p.manifest.owns("same.md", p.root.string()));
  fs::remove(p.root / "same.md");
  EXPECT_EQ(p.run().removed, (std::vector<std::string>{"same.md"}));
  EXPECT_TRUE(fs::exists(p.dest / "_sessions/n.md"));
}

// A copy changed in the mirror (edited on the cloud side) is the only place that edit lives: a
// run neither overwrites it when the project's file changes nor deletes it when that file goes,
// and reports it held; a copy nobody touched still follows the project.
TEST(MirrorRun, CopiesChangedInTheMirrorAreKeptForPullingBack) {
  Project p;
  p.write("edited.md", "one\n");
  p.write("gone.md", "two\n");
  p.write("plain.md", "three\n");
  p.write("also-gone.md", "four\n");
  p.run();
  p.tree.write("cloud/Quorvane/proj/edited.md", "one\nfrom the cloud\n");
  p.tree.write("cloud/Quorvane/proj/gone.md", "two\nfrom the cloud\n");
  p.write("edited.md", "one\nfrom the project\n");
  p.write("plain.md", "three\nchanged\n");
  fs::remove(p.root / "gone.md");
  fs::remove(p.root / "also-gone.md");
  for (bool dry : {true, false, false}) {
    SCOPED_TRACE(dry ? "dry run" : "run");
    bool stale_there = fs::exists(p.dest / "also-gone.md");
    MirrorTally t = p.run(dry);
    EXPECT_EQ(t.removed,
              stale_there ? std::vector<std::string>{"also-gone.md"} : std::vector<std::string>{});
    for (const char* rel : {"edited.md", "gone.md"}) {
      const Skipped* held = skipped(t, rel);
      ASSERT_NE(held, nullptr) << rel;
      EXPECT_EQ(held->reason, SkipReason::unreadable);
      EXPECT_EQ(held->detail, kEditedThere);
      EXPECT_EQ(std::count_if(t.skipped.begin(), t.skipped.end(),
                              [&](const Skipped& s) { return s.rel == rel; }),
                1);
    }
    EXPECT_EQ(testing::TempTree::read(p.dest / "edited.md"), "one\nfrom the cloud\n");
    EXPECT_EQ(testing::TempTree::read(p.dest / "gone.md"), "two\nfrom the cloud\n");
  }
  EXPECT_EQ(testing::TempTree::read(p.dest / "plain.md"), "three\nchanged\n");
  EXPECT_FALSE(fs::exists(p.dest / "also-gone.md"));
  EXPECT_TRUE(p.manifest.owns("gone.md", p.root.string()));

  // Once the project takes the edit back, the copy agrees and follows the project again.
  p.write("edited.md", "one\nfrom the cloud\n");
  EXPECT_EQ(skipped(p.run(), "edited.md"), nullptr);
  p.write("edited.md", "later\n");
  p.run();
  EXPECT_EQ(testing::TempTree::read(p.dest / "edited.md"), "later\n");

  // The hash of what the mirror wrote goes through the manifest file.
  fs::path file = p.tree.path() / "data" / "manifest.json";
  ASSERT_EQ(save_manifest(file, p.manifest), std::nullopt);
  std::string error;
  std::optional<MirrorManifest> loaded = load_manifest(file, &error);
  ASSERT_TRUE(loaded) << error;
  EXPECT_EQ(*loaded, p.manifest);
  EXPECT_EQ(loaded->hashes.at("edited.md"), base::hex_lower(base::sha256("later\n")));
}

// The child of the test below, as an unprivileged user (a superuser lists every folder): runs
// the project (its first argument) into the destination (its second), then again with the root
// and then a subfolder that cannot be listed. Exits 0 when the second run failed with its
// sentence and neither deleted a copy.
const testing::TestChild kRunsWithFoldersThatCannotBeListed(
    "mirror-runs-with-folders-that-cannot-be-listed", [](const std::vector<std::string>& args) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
      const std::string& root = args.at(0);
      const std::string& dest = args.at(1);
      MirrorManifest manifest;
      auto run = [&] {
        return mirror_run(root, dest, {}, false, manifest, root, {}, MirrorPass::serial);
      };
      if (!run() || manifest.files.size() != 2) return 11;
      ::chmod(root.c_str(), 0300);
      auto unlisted_root = run();
      if (unlisted_root ||
          unlisted_root.error() !=
              "the project folder could not be listed: Permission denied (os error 13)") {
        return 12;
      }
      ::chmod(root.c_str(), 0700);
      ::chmod((root + "/sub").c_str(), 0);
      auto unlisted_sub = run();
      if (!unlisted_sub || !unlisted_sub.value().removed.empty()) return 13;
      const Skipped* held = skipped(unlisted_sub.value(), "sub");
      if (held == nullptr ||
          held->detail != "the folder could not be listed: Permission denied (os error 13)") {
        return 14;
      }
      if (manifest.files.size() != 2 || !fs::exists(dest + "/sub/b.md") ||
          !fs::exists(dest + "/a.md")) {
        return 15;
      }
      return 0;
    });

// A folder that cannot be opened or listed (a permission, too many open files, a share gone)
// says nothing about which files went: for the root the run fails, below it the copies stay.
TEST(MirrorRun, FoldersThatCannotBeListedDeleteNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a user the permissions stop";
  Project p;
  p.write("a.md", "a");
  p.write("sub/b.md", "b");
  fs::create_directories(p.dest);
  for (const auto& entry : fs::recursive_directory_iterator(p.tree.path())) {
    ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chown(p.tree.path().c_str(), 65534, 65534), 0);
  int status = kRunsWithFoldersThatCannotBeListed.run({p.root.string(), p.dest.string()});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::chmod((p.root / "sub").c_str(), 0700);
}

// The child of the tests below: a run from the root to the destination (its two arguments) with
// the manifest file (its third) and its journal, killed at its fourth copy. It runs as a program
// of its own, not a fork: a run allocates at every step, and in a fork of this test program the
// allocator's lock, when another thread (a stand-in server, a reaper) held it at the fork, stays
// held for ever.
const testing::TestChild kRunKilledAtTheFourthCopy(
    "mirror-run-killed-at-the-fourth-copy", [](const std::vector<std::string>& args) {
      ManifestJournal journal(args.at(2));
      int copies = 0;
      std::string error;
      MirrorManifest manifest = load_manifest(args.at(2), &error).value_or(MirrorManifest{});
      (void)mirror_run(args.at(0), args.at(1), {}, false, manifest, args.at(0),
                       [&](std::string_view rel, std::string_view owner, std::string_view sha256) {
                         if (++copies == 4) ::kill(::getpid(), SIGKILL);
                         return journal.record(rel, owner, sha256);
                       });
      return 0;
    });

// The manifest is saved once, after a run; the journal notes each copy before it lands. A run
// killed part-way (here at its fourth copy) must leave copies that the next run still takes for
// the mirror's own: rewritten when the source changed, removed when it went away.
TEST(MirrorRun, ARunKilledPartWayLeavesCopiesThatAreStillTheMirrors) {
  Project p;
  for (std::string_view name : {"a", "b", "c", "d", "e"}) p.write(std::string(name) + ".txt", name);
  fs::path file = p.tree.path() / "data" / "manifest.json";
  fs::create_directories(file.parent_path());
  int status = kRunKilledAtTheFourthCopy.run({p.root.string(), p.dest.string(), file.string()});
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_TRUE(fs::exists(p.dest / "c.txt"));
  EXPECT_FALSE(fs::exists(p.dest / "d.txt"));
  EXPECT_FALSE(fs::exists(file));
  {
    // A line the kill cut short is passed over.
    std::FILE* journal = std::fopen(manifest_journal_path(file).c_str(), "a");
    std::fputs("{\"rel\":\"x.t", journal);
    std::fclose(journal);
  }

  std::string error;
  std::optional<MirrorManifest> loaded = load_manifest(file, &error);
  ASSERT_TRUE(loaded) << error;
  EXPECT_EQ(loaded->files.size(), 3u);
  EXPECT_TRUE(loaded->owns("c.txt", p.root.string()));
  p.manifest = *loaded;
  p.write("a.txt", "changed");
  fs::remove(p.root / "b.txt");
  MirrorTally t = p.run();
  EXPECT_EQ(skipped(t, "a.txt"), nullptr);
  EXPECT_EQ(testing::TempTree::read(p.dest / "a.txt"), "changed");
  EXPECT_EQ(t.removed, std::vector<std::string>{"b.txt"});
  EXPECT_FALSE(fs::exists(p.dest / "b.txt"));
  EXPECT_EQ(rels(t), (std::vector<std::string>{"a.txt", "c.txt", "d.txt", "e.txt"}));

  // A copy killed before its rename leaves a temporary sibling; the next real run removes it once
  // it is a minute old, and nothing else of that kind of name.
  p.tree.write("cloud/Quorvane/proj/sub/.qor-write-0123456789abcdef.tmp", "half");
  p.tree.write("cloud/Quorvane/proj/.qor-write-fedcba9876543210.tmp", "fresh");
  p.tree.write("cloud/Quorvane/proj/.qor-write-notes.txt", "theirs");
  struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(
      ::utimensat(AT_FDCWD, (p.dest / "sub/.qor-write-0123456789abcdef.tmp").c_str(), old_times, 0),
      0);
  p.run();
  EXPECT_FALSE(fs::exists(p.dest / "sub/.qor-write-0123456789abcdef.tmp"));
  EXPECT_TRUE(fs::exists(p.dest / ".qor-write-fedcba9876543210.tmp"));
  EXPECT_TRUE(fs::exists(p.dest / ".qor-write-notes.txt"));

  ASSERT_EQ(save_manifest(file, p.manifest), std::nullopt);
  EXPECT_FALSE(fs::exists(manifest_journal_path(file)));
  EXPECT_EQ(load_manifest(file, &error)->files.size(), 4u);
}

// The journal carries the hash of what each copy was to hold, for rewrites too: after a run killed
// part-way through rewriting, the copies it rewrote and the one it was about to rewrite are still
// the mirror's own, while a copy it made and the cloud side then changed is held.
TEST(MirrorRun, ARunKilledWhileRewritingLeavesNoCopyLookingChanged) {
  Project p;
  for (std::string_view name : {"a", "b", "c", "d"}) p.write(std::string(name) + ".txt", name);
  p.run();
  fs::path file = p.tree.path() / "data" / "manifest.json";
  ASSERT_EQ(save_manifest(file, p.manifest), std::nullopt);
  p.write("0.txt", "new");
  for (std::string_view name : {"a", "b", "c", "d"}) {
    p.write(std::string(name) + ".txt", std::string(name) + " changed");
  }
  // Noted in turn: 0 (new), a and b (rewritten), then c, where the kill comes before its write.
  int status = kRunKilledAtTheFourthCopy.run({p.root.string(), p.dest.string(), file.string()});
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(testing::TempTree::read(p.dest / "b.txt"), "b changed");
  EXPECT_EQ(testing::TempTree::read(p.dest / "c.txt"), "c");

  std::string error;
  std::optional<MirrorManifest> loaded = load_manifest(file, &error);
  ASSERT_TRUE(loaded) << error;
  // What the journal added survives a save made before the next run of this project.
  ASSERT_EQ(save_manifest(file, *loaded), std::nullopt);
  loaded = load_manifest(file, &error);
  ASSERT_TRUE(loaded) << error;
  p.manifest = *loaded;
  p.tree.write("cloud/Quorvane/proj/0.txt", "changed in the cloud");
  MirrorTally t = p.run();
  ASSERT_EQ(t.skipped.size(), 1u);
  EXPECT_EQ(t.skipped[0].rel, "0.txt");
  EXPECT_EQ(t.skipped[0].detail, kEditedThere);
  for (std::string_view name : {"a", "b", "c", "d"}) {
    EXPECT_EQ(testing::TempTree::read(p.dest / (std::string(name) + ".txt")),
              std::string(name) + " changed");
  }
  EXPECT_TRUE(p.manifest.landing.count("a.txt") == 0 && p.manifest.landing.count("c.txt") == 0);
}

// A parallel pass reads and scans files side by side but must decide as a one-file-at-a-time pass
// does: the budgets run out at the same file, the same copies are written, adopted, left alone and
// removed, and the recorder hears of the new copies in walk order ("a/..." before "a.txt", which
// sorts first by rel), whatever order the files were read in.
TEST(MirrorRun, AParallelPassDecidesExactlyAsASerialOne) {
  struct Run {
    MirrorTally tally;
    std::vector<std::string> recorded;
    MirrorManifest manifest;
    std::map<std::string, std::string> copies;
  };
  auto pass = [](MirrorPass how) {
    Project p;
    for (int i = 0; i < 240; ++i) {
      std::string rel = "d" + std::to_string(i % 6) + "/s" + std::to_string(i % 4) + "/f" +
                        std::to_string(i) + (i % 23 == 7 ? ".bin" : ".txt");
      std::string text;
      while (text.size() < static_cast<std::size_t>(40 + (i * 37) % 900)) {
        text += "let value" + std::to_string(i) + " = " + std::to_string(text.size()) + ";\n";
      }
      if (i % 17 == 3) text += "url: https://bob:pa55word@example.com/\n";
      if (i % 19 == 5) text += "\xff";
      p.write(rel, text);
      if (i == 1) p.tree.write("cloud/Quorvane/proj/" + rel, "someone else's");
      if (i == 2) p.tree.write("cloud/Quorvane/proj/" + rel, text);  // adopted
    }
    p.write("a/x.txt", "first in walk order");
    p.write("a.txt", "after a/ in walk order");
    p.write("big.txt", std::string(1048577, 'b'));
    p.write("deck.pdf", "%PDF-1.4 (hello)");
    Run run;
    MirrorLimits limits;
    limits.max_files = 150;
    limits.max_text_bytes = 60000;
    auto record = [&](std::string_view rel, std::string_view, std::string_view) {
      run.recorded.emplace_back(rel);
      return std::optional<std::string>();
    };
    auto go = [&] {
      auto result = mirror_run(p.root.string(), p.dest.string(), limits, false, p.manifest,
                               p.root.string(), record, how);
      EXPECT_TRUE(result) << result.error();
      if (result) run.tally = std::move(result).value();
    };
    go();
    // Again after changes: one file turned secret, one gone, and a larger text budget that lets
    // the file budget run out before the document.
    p.write("d0/s0/f0.txt", "-----BEGIN RSA PRIVATE KEY-----");
    fs::remove(p.root / "d0/s2/f6.txt");
    limits.max_text_bytes = 90000;
    go();
    run.manifest = p.manifest;
    for (const auto& entry : fs::recursive_directory_iterator(p.dest)) {
      if (entry.is_regular_file()) {
        run.copies[entry.path().lexically_relative(p.dest).string()] =
            testing::TempTree::read(entry.path());
      }
    }
    for (auto& [rel, owner] : run.manifest.files) owner = fs::path(owner).filename().string();
    return run;
  };
  Run serial = pass(MirrorPass::serial);
  Run parallel;
  tbb::task_arena four(4);
  four.execute([&] { parallel = pass(MirrorPass::parallel); });

  ASSERT_GT(serial.tally.mirrored.size(), 100u);
  EXPECT_TRUE(serial.tally.truncated);
  EXPECT_EQ(serial.recorded.front(), "a/x.txt");
  EXPECT_EQ(serial.recorded[1], "a.txt");
  EXPECT_EQ(serial.tally.removed,
            (std::vector<std::string>{"d0/s0/f0.txt", "d0/s2/f6.txt", "deck.pdf"}));
  EXPECT_EQ(skipped(serial.tally, "d1/s1/f1.txt")->detail, kNotOurs);
  EXPECT_TRUE(serial.manifest.owns("d2/s2/f2.txt", "proj"));
  EXPECT_EQ(parallel.tally.mirrored, serial.tally.mirrored);
  EXPECT_EQ(parallel.tally.skipped, serial.tally.skipped);
  EXPECT_EQ(parallel.tally.removed, serial.tally.removed);
  EXPECT_EQ(parallel.tally.bytes, serial.tally.bytes);
  EXPECT_EQ(parallel.tally.truncated, serial.tally.truncated);
  EXPECT_EQ(parallel.recorded, serial.recorded);
  EXPECT_EQ(parallel.manifest, serial.manifest);
  EXPECT_EQ(parallel.copies, serial.copies);
}

TEST(MirrorRun, ADestinationOfSomeoneElsesFolderIsNotEmptied) {
  Project p;
  p.dest = p.tree.mkdir("Documents");
  p.tree.write("Documents/taxes.txt", "mine");
  p.write("a.txt", "a");
  MirrorTally t = p.run();
  EXPECT_TRUE(t.removed.empty());
  EXPECT_EQ(testing::TempTree::read(p.dest / "taxes.txt"), "mine");
}

TEST(MirrorRun, ALinkOnTheCloudSideRedirectsNoWrite) {
  Project p;
  p.write("sub/a.txt", "new");
  fs::path elsewhere = p.tree.mkdir("elsewhere");
  fs::create_directories(p.dest);
  fs::create_directory_symlink(elsewhere, p.dest / "sub");
  p.manifest.files["sub/a.txt"] = p.root.string();  // even a copy it once wrote
  MirrorTally t = p.run();
  EXPECT_TRUE(fs::is_empty(elsewhere));
  const Skipped* s = skipped(t, "sub/a.txt");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->detail.starts_with("cannot create ")) << s->detail;
}

TEST(MirrorDestination, ChecksAndTheCollapsedForm) {
  testing::TempTree tree;
  fs::path w = tree.mkdir("w");
  fs::path proj = tree.mkdir("w/proj");
  std::string root = proj.string();
  auto error = [&](std::string dest) {
    auto r = mirror_check_destination(root, dest);
    return r ? std::string() : r.error();
  };
  EXPECT_EQ(error(root), "the mirror cannot live inside the project it mirrors");
  EXPECT_EQ(error(root + "/m"), "the mirror cannot live inside the project it mirrors");
  EXPECT_EQ(error(w.string()), "the project cannot live inside its own mirror");
  // A missing folder followed by ".." names the project itself.
  EXPECT_EQ(error(w.string() + "/missing/../proj"),
            "the mirror cannot live inside the project it mirrors");
  EXPECT_EQ(error("relative/dest"),
            "the mirror destination must be an absolute path: relative/dest");
  EXPECT_EQ(error(""), "no mirror destination is set");
  EXPECT_EQ(mirror_check_destination("/no/such", "/x").error(), "not a directory: /no/such");
  EXPECT_EQ(mirror_resolve_destination(w / "a/./b/../c"), fs::canonical(w) / "a/c");
}

TEST(MirrorVerdictChecked, RelsThroughLinksAndSkippedFolders) {
  Project p;
  p.write("ok.md", "fine");
  p.tree.write("outside/key.md", "outside file");
  fs::create_directory_symlink(p.tree.path() / "outside", p.root / "lib");
  auto verdict = [&](std::string_view rel) {
    return mirror_verdict_checked(p.root.string(), p.dest.string(), rel, {}, p.manifest,
                                  p.root.string());
  };
  for (std::string_view bad : {"a/../b.txt", "x..y.md", "/abs.md", "lib/key.md"}) {
    auto r = verdict(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "not a workspace-relative path: " + std::string(bad));
  }
  EXPECT_EQ(verdict(".github/ci.yml").error(), "not a mirrored path: .github/ci.yml");
  EXPECT_EQ(verdict("node_modules/x.js").error(), "not a mirrored path: node_modules/x.js");
  auto ok = verdict("ok.md");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(std::holds_alternative<MirroredFile>(ok.value()));
  EXPECT_FALSE(fs::exists(p.dest / "lib"));
}

TEST(MirrorDisable, OwnershipTestAndRemovingOnlyWhatTheMirrorWrote) {
  Project p;
  p.write("a/b.txt", "b");
  p.write("c/edited.txt", "as written");
  p.run();
  p.tree.write("cloud/Quorvane/proj/c/edited.txt", "changed in the cloud");
  p.manifest.notes.insert("2025-01-01-x.md");
  p.tree.write("cloud/Quorvane/proj/_sessions/2025-01-01-x.md", "note");
  p.tree.write("cloud/Quorvane/proj/theirs.txt", "kept");
  fs::path resolved_dest = fs::canonical(p.dest);
  EXPECT_EQ(mirror_owned_folder(p.dest.string()), resolved_dest);
  EXPECT_EQ(mirror_owned_folder(p.dest.string() + "/"), resolved_dest);
  EXPECT_FALSE(mirror_owned_folder((p.tree.path() / "cloud/quorvane/x").string()));
  EXPECT_EQ(mirror_owned_folder(p.dest.string() + "/../proj"), resolved_dest);
  fs::create_directory_symlink(p.dest, p.tree.path() / "cloud/Quorvane/alias");
  EXPECT_FALSE(mirror_owned_folder((p.tree.path() / "cloud/Quorvane/alias").string()));
  // Judged where the removal would work: x/lnk/../Quorvane/p reads as x/Quorvane/p (a mirror
  // folder), but lnk leads to y/sub, and y/Quorvane is a link to z/stuff, so the folder that
  // would be emptied is z/stuff/p.
  p.tree.mkdir("x/Quorvane/p");
  p.tree.mkdir("y/sub");
  p.tree.mkdir("z/stuff/p");
  fs::create_directory_symlink(p.tree.path() / "y/sub", p.tree.path() / "x/lnk");
  fs::create_directory_symlink(p.tree.path() / "z/stuff", p.tree.path() / "y/Quorvane");
  EXPECT_FALSE(mirror_owned_folder((p.tree.path() / "x/lnk/../Quorvane/p").string()));
  EXPECT_TRUE(mirror_owned_folder((p.tree.path() / "x/Quorvane/p").string()));
  EXPECT_FALSE(mirror_owned_folder("relative/Quorvane/p"));

  auto removed = mirror_remove_owned(fs::canonical(p.dest), p.manifest, p.root.string());
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed.value().kept, 2u);
  EXPECT_EQ(removed.value().edited, 1u);
  EXPECT_FALSE(fs::exists(p.dest / "a"));
  EXPECT_FALSE(fs::exists(p.dest / "_sessions"));
  EXPECT_EQ(testing::TempTree::read(p.dest / "theirs.txt"), "kept");
  // The edited copy stays the mirror's, for pulling back, until it is gone.
  EXPECT_EQ(testing::TempTree::read(p.dest / "c/edited.txt"), "changed in the cloud");
  EXPECT_TRUE(p.manifest.owns("c/edited.txt", p.root.string()));
  fs::remove(p.dest / "theirs.txt");
  fs::remove_all(p.dest / "c");
  EXPECT_EQ(mirror_remove_owned(fs::canonical(p.dest), p.manifest, p.root.string()).value().kept,
            0u);
  EXPECT_FALSE(fs::exists(p.dest));
}

}  // namespace
}  // namespace qor::mirror
