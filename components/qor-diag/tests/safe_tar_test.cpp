/*
 * Checks which update archives unpack and which are refused. Each test passes archive bytes to the
 * fixture, which writes them to a file and extracts them into an empty folder. The result is
 * either the name of the archive's top folder or an error text that names the offending entry.
 */
#include "qor/diag/safe_tar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor/base/hex.h"
#include "qor/testing/temp_tree.h"
#include "update_fixtures.h"

namespace qor::diag {
namespace {

namespace fs = std::filesystem;
using qor::testing::TempTree;
using testing::make_tar_gz;
using testing::TarEntry;

class SafeTarTest : public ::testing::Test {
 protected:
  TempTree tree_;

  // The folder is emptied first because one test unpacks several archives in a row, and links left
  // by one case could change how the next one resolves.
  base::Outcome<std::string> unpack(const std::string& archive_bytes) {
    fs::path archive = tree_.write("pkg.tar.gz", archive_bytes);
    fs::remove_all(dest());
    fs::create_directory(dest());
    return extract_update_archive(archive, dest());
  }
  fs::path dest() const { return tree_.path() / "dest"; }
};

// A gzip stream cut short: libarchive fails it without an error text of its own.
TEST_F(SafeTarTest, ATruncatedArchiveIsRefusedWithAReason) {
  std::string bytes = *base::hex_decode(
      "1f8b08001970246b02ffedd7b10e82301006e0ce3c05c659b83ba88d4f63c090948448a09af8f8561722d1c1a1"
      "c5c8ff2dedd6e1cffd970efdb8e3acbabf");
  auto unpacked = unpack(bytes);
  ASSERT_FALSE(unpacked);
  EXPECT_TRUE(unpacked.error().starts_with("the update package could not be unpacked: "))
      << unpacked.error();
  // The prefix alone would tell the user nothing, so some reason must follow it even when the
  // library supplies none.
  EXPECT_GT(unpacked.error().size(),
            std::string("the update package could not be unpacked: ").size());
}

// Links that each read as inside, one character at a time, but lead out once the kernel follows
// them together; and a hard link that copies a link to a place where its target means more.
TEST_F(SafeTarTest, LinksThatLeadOutTogetherAreRefused) {
  std::string unsafe = "the update package holds an unsafe entry: ";
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    std::string failure;
  };
  // In the first case e reads as t/q/s/s/../.., which is t/q by text. With s pointing to its own
  // folder, both s steps stay in t/q and the two climbs end above t. The second case swaps the
  // order, so the entry that completes the pair is the one refused. In the third, ../.. means t
  // when read from t/a/b, but from t it leads out of the destination.
  const Case cases[] = {
      {"a target through an earlier link",
       {{"t/", 'd', ""}, {"t/q/", 'd', ""}, {"t/q/s", 'l', "."}, {"t/q/e", 'l', "s/s/../.."}},
       unsafe + "t/q/e"},
      {"a link written where an earlier target passes",
       {{"t/", 'd', ""}, {"t/q/", 'd', ""}, {"t/q/e", 'l', "s/s/../.."}, {"t/q/s", 'l', "."}},
       unsafe + "t/q/s"},
      {"a hard link to a link",
       {{"t/", 'd', ""},
        {"t/a/", 'd', ""},
        {"t/a/b/", 'd', ""},
        {"t/a/b/up", 'l', "../.."},
        {"t/up", 'h', "t/a/b/up"}},
       unsafe + "t/up"},
  };
  for (const Case& c : cases) {
    auto unpacked = unpack(make_tar_gz(c.entries));
    ASSERT_FALSE(unpacked) << c.what;
    EXPECT_EQ(unpacked.error(), c.failure) << c.what;
  }
}

// The counterpart of the refusals: a target with .. is allowed when it stays inside, as ../lib
// does from t/bin.
TEST_F(SafeTarTest, LinksInsideStillUnpack) {
  auto unpacked = unpack(make_tar_gz({{"t/", 'd', ""},
                                      {"t/lib/", 'd', ""},
                                      {"t/lib/libx.so.1", 'f', "x"},
                                      {"t/lib/libx.so", 'l', "libx.so.1"},
                                      {"t/bin/", 'd', ""},
                                      {"t/bin/lib", 'l', "../lib"},
                                      {"t/copy", 'h', "t/lib/libx.so.1"}}));
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_EQ(unpacked.value(), "t");
  // This path passes two links, the folder link t/bin/lib and then libx.so, before it reaches the
  // file.
  EXPECT_EQ(TempTree::read(dest() / "t/bin/lib/libx.so"), "x");
  EXPECT_EQ(TempTree::read(dest() / "t/copy"), "x");
}

}  // namespace
}  // namespace qor::diag
