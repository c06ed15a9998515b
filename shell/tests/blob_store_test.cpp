/*
 * Runs the blob store's put, get and forget jobs directly on a folder inside a temporary tree. A
 * blob is the plain text of one file, named after its key, in a folder named after its
 * conversation. The fixture's put and get treat any failure as a test failure, so the tests that
 * expect one call the jobs themselves. Files written straight into the tree create the broken
 * states.
 */
#include "stores/blob_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qor/base/atomic_file.h"
#include "qor/testing/file_size_limit.h"
#include "qor/testing/temp_tree.h"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;
using qor::testing::FileSizeLimit;
using qor::testing::TempTree;

class BlobStoreTest : public ::testing::Test {
 protected:
  // The folder isn't made here, so the first put has to create it.
  fs::path blobs() const { return tree.path() / "agent-blobs"; }
  void put(const std::string& conversation, const std::string& key, const std::string& text) {
    auto failure = agent_blob_put_job(blobs(), conversation, key, text);
    // The job returns a failure text or nothing. This assertion leaves only put(), so the calling
    // test carries on after a failure.
    ASSERT_FALSE(failure) << *failure;
  }
  // The error text must stay empty, so a nullopt from here means the blob isn't there, not that
  // reading it failed.
  std::optional<std::string> get(const std::string& conversation, const std::string& key) {
    std::string error;
    std::optional<std::string> text = agent_blob_get_job(blobs(), conversation, key, &error);
    EXPECT_EQ(error, "");
    return text;
  }

  TempTree tree;
};

TEST_F(BlobStoreTest, PutGetAndForget) {
  put("c1", "k1", "first");
  EXPECT_EQ(TempTree::read(blobs() / "c1" / "k1.json"), "first");
  put("c1", "k1", "second");
  put("c1", "empty", "");
  EXPECT_EQ(get("c1", "k1"), "second");
  EXPECT_EQ(get("c1", "empty"), "");  // an empty blob is not a missing one
  EXPECT_EQ(get("c1", "never"), std::nullopt);
  EXPECT_EQ(get("never", "k1"), std::nullopt);

  EXPECT_FALSE(agent_blobs_forget_job(blobs(), "c1"));
  EXPECT_FALSE(fs::exists(blobs() / "c1"));
  EXPECT_EQ(get("c1", "k1"), std::nullopt);
  // Forgetting a conversation that has no blobs counts as success.
  EXPECT_FALSE(agent_blobs_forget_job(blobs(), "never stored"));
  put("c1", "k1", "again");
  EXPECT_EQ(get("c1", "k1"), "again");
}

TEST_F(BlobStoreTest, AnyIdAndKeyStaysInsideTheStoreAndReadsBackUnderItsOwnName) {
  // These names can't all be used as file names unchanged: some hold slashes or parent steps, and
  // some are empty. The last two pairs swap "index" and the empty name; if an empty name were
  // stored as index, both would land in one file.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"a/b", "k"},
      {"../x", "../../escape"},
      {".hidden", "with space"},
      {"c1", "c1"},
      {"c1.json", "k"},
      {std::string(120, 'z'), "caf\xC3\xA9"},
      {"index", ""},
      {"", "index"},
  };
  // All puts run before the first get, so two pairs that shared a file would show up as one text
  // overwriting the other.
  for (const auto& [conversation, key] : pairs) put(conversation, key, conversation + "|" + key);
  for (const auto& [conversation, key] : pairs) {
    EXPECT_EQ(get(conversation, key), conversation + "|" + key) << conversation << " " << key;
  }
  // Everything lies one folder deep below the store, and nothing was made beside it.
  for (const auto& entry : fs::recursive_directory_iterator(blobs())) {
    fs::path relative = fs::relative(entry.path(), blobs());
    EXPECT_LE(std::distance(relative.begin(), relative.end()), 2) << relative;
    EXPECT_NE(relative.begin()->string(), "..");
  }
  // The store's own folder must be the tree's only entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(tree.path()), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_directory(blobs() / "c1.json"));  // its own folder, not c1's
  EXPECT_EQ(get("c1", "k"), std::nullopt);
}

TEST_F(BlobStoreTest, FailuresNameTheFile) {
  put("c1", "k1", "text");
  // The bytes FF and FE never occur in valid UTF-8, so the file exists but can't be returned as
  // text.
  tree.write("agent-blobs/c1/bad.json", "\xFF\xFE");
  std::string error;
  std::optional<std::string> failure;
  EXPECT_EQ(agent_blob_get_job(blobs(), "c1", "bad", &error), std::nullopt);
  EXPECT_EQ(error, (blobs() / "c1" / "bad.json").string() + ": stream did not contain valid UTF-8");

  // The temporary file that failed is named; so is the blob file when the rename onto it fails.
  {
    // The text has 21 characters against a limit of 4, so writing the temporary file fails before
    // any rename. The limit object lives only inside these braces, leaving the later writes
    // unaffected.
    FileSizeLimit limit(4);
    failure = agent_blob_put_job(blobs(), "c1", "k1", "longer than the limit");
    ASSERT_TRUE(failure);
    const std::string temp =
        "could not write " + (blobs() / "c1").string() + "/" + std::string(base::kAtomicTempPrefix);
    EXPECT_EQ(failure->rfind(temp, 0), 0u) << *failure;
    EXPECT_NE(failure->find(".tmp: "), std::string::npos) << *failure;
  }
  // The failed put must leave the earlier text in place.
  EXPECT_EQ(get("c1", "k1"), "text");
  // A folder that isn't empty now sits where the blob file belongs, so the temporary file can be
  // written but not renamed onto it.
  tree.write("agent-blobs/c1/folder.json/inside", "x");
  failure = agent_blob_put_job(blobs(), "c1", "folder", "text");
  ASSERT_TRUE(failure);
  EXPECT_EQ(
      failure->rfind("could not write " + (blobs() / "c1" / "folder.json").string() + ": ", 0), 0u)
      << *failure;

  // A file where the conversation's folder belongs: the put fails and the old file stays.
  tree.write("agent-blobs/c2", "in the way");
  failure = agent_blob_put_job(blobs(), "c2", "k", "text");
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("os error"), std::string::npos) << *failure;
  EXPECT_EQ(TempTree::read(blobs() / "c2"), "in the way");
}

}  // namespace
}  // namespace qor::shell
