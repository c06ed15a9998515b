#include "qor/context/score.h"

#include <gtest/gtest.h>

#include <cmath>

#include "qor/context/adapter.h"
#include "qor/context/terms.h"

namespace qor::context {
namespace {

std::vector<std::string> rels(const std::vector<ContextFile>& files) {
  std::vector<std::string> out;
  for (const ContextFile& f : files) out.push_back(f.rel);
  return out;
}

// `count` filler files whose paths share no word with the test's terms.
std::vector<ContextFile> filler(int count) {
  std::vector<ContextFile> files;
  for (int i = 0; i < count; ++i) files.push_back({"pad/x" + std::to_string(i) + ".txt", 10, 3});
  return files;
}

TEST(ScoreFilesTest, WeightAndCutArithmetic) {
  // N = 99; the term hits 9 files, so it weighs ln(100 / 9) ~ 2.408.
  std::vector<ContextFile> files = filler(90);
  files.push_back({"docs/billing/readme.md", 10, 10});  // 2.408 + 2.0 = 4.408
  files.push_back({"billing/one.txt", 10, 2});          // 2.408 + 0.4 = 2.808, above the cut
  files.push_back({"billing/two.txt", 10, 2});
  files.push_back({"billing/three.txt", 10, 2});  // third in its folder
  for (int i = 0; i < 5; ++i) files.push_back({"zz" + std::to_string(i) + "/billing.txt", 10, 0});
  ASSERT_EQ(files.size(), 99u);
  // Files of importance 0 score 2.408, below the cut of 0.55 * 4.408 ~ 2.424.
  EXPECT_EQ(
      rels(context_score_files(files, {"billing"}, 10)),
      (std::vector<std::string>{"docs/billing/readme.md", "billing/one.txt", "billing/two.txt"}));
  EXPECT_NEAR(std::log(100.0 / 9.0) + 2.0, 4.408, 0.001);
}

TEST(ScoreFilesTest, CommonTermsAreIgnored) {
  // 50 of 1000 files: above both 40 and 2% of 1000, so the term tells nothing apart.
  std::vector<ContextFile> files = filler(950);
  for (int i = 0; i < 50; ++i) files.push_back({"widget" + std::to_string(i) + "/a.txt", 1, 3});
  EXPECT_TRUE(context_score_files(files, {"widget"}, 10).empty());
  // In 5000 files the bound is 100, so the same 50 hits count (the 8 best of a single idea).
  std::vector<ContextFile> more = filler(4950);
  for (int i = 0; i < 50; ++i) more.push_back({"widget" + std::to_string(i) + "/a.txt", 1, 3});
  EXPECT_EQ(context_score_files(more, {"widget"}, 100).size(), 8u);
}

TEST(ScoreFilesTest, StemsNarrowingAndFolderCap) {
  std::vector<ContextFile> files = filler(20);
  files.push_back({"a/upload.ts", 10, 7});
  files.push_back({"b/uploads.ts", 10, 7});
  files.push_back({"c/upload_limit.ts", 10, 7});
  // upload and uploads share a stem: only c/ matches two ideas, so it alone is kept.
  EXPECT_EQ(rels(context_score_files(files, {"upload", "uploads", "limit"}, 10)),
            (std::vector<std::string>{"c/upload_limit.ts"}));
  // Without a two-idea file, single-idea ones are used; at most 2 per folder.
  std::vector<ContextFile> same = filler(20);
  for (const char* name : {"x/upload1.ts", "x/upload2.ts", "x/upload3.ts", "y/upload.ts"}) {
    same.push_back({name, 10, 7});
  }
  EXPECT_EQ(rels(context_score_files(same, {"upload"}, 10)),
            (std::vector<std::string>{"x/upload1.ts", "x/upload2.ts", "y/upload.ts"}));
  // The cap bounds the ordinary pass only.
  EXPECT_EQ(context_score_files(same, {"upload"}, 1).size(), 1u);
}

TEST(ScoreFilesTest, KeyDocumentsIgnoreTheCap) {
  std::vector<ContextFile> files = filler(30);
  for (int i = 0; i < 5; ++i) {
    files.push_back({"d" + std::to_string(i) + "/payment/README.md", 10, 10});
  }
  files.push_back({"payment.ts", 10, 7});
  // Four key documents whatever the cap; a fifth never. They count toward the cap.
  std::vector<ContextFile> picks = context_score_files(files, {"payment"}, 1);
  ASSERT_EQ(picks.size(), 4u);
  for (const ContextFile& pick : picks) EXPECT_EQ(pick.importance, 10);
  picks = context_score_files(files, {"payment"}, 5);
  ASSERT_EQ(picks.size(), 5u);
  EXPECT_EQ(picks[4].rel, "payment.ts");
}

TEST(ScoreFilesTest, DocumentationFallback) {
  std::vector<ContextFile> files = {{"src/a.ts", 10, 7},
                                    {"docs/api.md", 50, 11 - 3},
                                    {"docs/design.md", 80, 10},
                                    {"README.md", 10, 10},
                                    {"guide/deep/intro.md", 10, 8}};
  EXPECT_EQ(rels(context_score_files(files, {}, 5)),
            (std::vector<std::string>{"README.md", "docs/design.md", "guide/deep/intro.md"}));
  // Terms present but matching nothing: no fallback.
  EXPECT_TRUE(context_score_files(files, {"zebra"}, 5).empty());
  EXPECT_TRUE(context_score_files({}, {}, 5).empty());
}

TEST(AdapterWrappersTest, SameResultsAsTheContextFunctions) {
  EXPECT_EQ(context_path_tokens("src/ContextPicker2.ts"),
            (std::vector<std::string>{"src", "context", "picker2", "ts"}));
  EXPECT_EQ(context_stem("queries"), "query");
  EXPECT_TRUE(context_term_matches({"uploads"}, "upload"));
  EXPECT_TRUE(context_is_overview_doc("docs/OVERVIEW.txt"));
  EXPECT_FALSE(context_is_overview_doc("src/a.ts"));

  std::vector<ContextFile> files = filler(40);
  for (int i = 0; i < 20; ++i) {
    files.push_back({"m" + std::to_string(i) + "/upload_limit.ts", 10, 7});
  }
  files.push_back({"README.md", 10, 10});
  std::vector<RankCandidate> candidates;
  for (const ContextFile& f : files) candidates.push_back({f.rel, f.size, f.importance});
  for (const std::vector<std::string>& terms :
       {std::vector<std::string>{"upload", "limit"}, std::vector<std::string>{}}) {
    EXPECT_EQ(context_rank_files(candidates, terms), rels(context_score_files(files, terms, 12)));
  }
  EXPECT_EQ(context_rank_files(candidates, {"upload", "limit"}).size(), 12u);
}

}  // namespace
}  // namespace qor::context
