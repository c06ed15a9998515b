/*
 * Checks how browser download events are gathered by guid and then matched with the files in a
 * folder. DownloadLog takes raw event JSON through record, and copy hands out a snapshot that
 * list_downloads combines with what is on disk. The log also carries two kinds of armed state: a
 * timed capture window, and a lasting flag that decides the name under which a file is looked for.
 */
#include "qor/copilot/download_log.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "qor/testing/temp_tree.h"

namespace qor::copilot {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// Returns a pointer into the given list, or nullptr when no entry has the id. It stays valid only
// while the vector is alive and unchanged.
const CopilotArtifact* find(const std::vector<CopilotArtifact>& list, std::string_view id) {
  for (const auto& a : list) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

TEST(DownloadLog, EventsFillEntriesInEitherOrder) {
  DownloadLog log;
  // Progress for an unknown guid creates its entry, so a progress event may come before the start
  // event. Byte counts are made whole and non-negative: 1000.7 is kept as 1000 and -5 as 0.
  log.record("Browser.downloadProgress",
             R"({"guid":"g2","totalBytes":1000.7,"receivedBytes":-5,"state":"inProgress"})");
  log.record("Browser.downloadWillBegin",
             R"({"guid":"g1","url":"https://x/r.docx","suggestedFilename":"report.docx"})");
  log.record("Browser.downloadProgress",
             R"({"guid":"g1","totalBytes":10,"receivedBytes":10,"state":"completed"})");
  // Dropped: no guid, an empty one, not JSON, not an object.
  log.record("Browser.downloadWillBegin", R"({"url":"x"})");
  log.record("Browser.downloadWillBegin", R"({"guid":""})");
  log.record("Browser.downloadWillBegin", "not json");
  log.record("Browser.downloadWillBegin", "[1]");

  DownloadLogCopy copy = log.copy();
  ASSERT_EQ(copy.entries.size(), 2u);
  // g1 comes first although g2 was recorded first, so the order of entries is not the order of
  // arrival.
  EXPECT_EQ(copy.entries[0].guid, "g1");
  EXPECT_EQ(copy.entries[0].name, "report.docx");
  EXPECT_EQ(copy.entries[0].state, "completed");
  EXPECT_EQ(copy.entries[1].total, 1000u);
  EXPECT_EQ(copy.entries[1].received, 0u);
  EXPECT_EQ(copy.entries[1].name, "");
  EXPECT_FALSE(copy.armed);
  log.set_armed();
  EXPECT_TRUE(log.copy().armed);
}

TEST(DownloadLog, ListingChecksTheDiskThenAddsUnloggedFiles) {
  TempTree tree;
  fs::path dir = tree.mkdir("copilot-artifacts");
  tree.write("copilot-artifacts/guid-done", "0123456789");
  tree.write("copilot-artifacts/answer-img1.png", "png");
  tree.write("copilot-artifacts/workspace-tree.txt", "tree");
  tree.write("copilot-artifacts/guid-half", "x");  // named like a logged guid: listed once
  tree.mkdir("copilot-artifacts/staged");
  // A link is planted next to the regular files to check that the listing does not report it,
  // whatever it points to.
  fs::create_symlink("/etc/hostname", dir / "link.txt");

  DownloadLog log;
  log.record("Browser.downloadWillBegin",
             R"({"guid":"guid-done","url":"https://x/r.docx","suggestedFilename":"report.docx"})");
  log.record("Browser.downloadProgress",
             R"({"guid":"guid-done","totalBytes":10,"receivedBytes":10,"state":"completed"})");
  log.record("Browser.downloadProgress",
             R"({"guid":"guid-half","totalBytes":1000,"receivedBytes":400,"state":"inProgress"})");
  log.record("Browser.downloadProgress", R"({"guid":"guid-lost","state":"completed"})");
  log.record("Browser.downloadProgress", R"({"guid":"guid-stop","state":"canceled"})");
  log.set_armed();

  auto list = list_downloads(dir, log.copy());
  // Four logged guids and one unlogged file make five. The answer image, the staged folder and the
  // link are left out, and guid-half is not added again for its file on disk.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].id, "guid-done");
  EXPECT_EQ(list[0].name, "report.docx");
  EXPECT_EQ(list[0].mime,
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  EXPECT_EQ(list[0].size, 10u);
  EXPECT_EQ(list[0].url, "https://x/r.docx");
  EXPECT_EQ(list[0].state, "complete");
  EXPECT_EQ(list[0].note, "");

  const auto* half = find(list, "guid-half");
  // With no suggested name, one is built from the first eight characters of the guid: "guid-half"
  // gives "guid-hal". That name has no extension, which leaves the general binary type.
  EXPECT_EQ(half->state, "in-progress");
  EXPECT_EQ(half->note, "400 of 1000 bytes received");
  EXPECT_EQ(half->name, "copilot-download-guid-hal");
  EXPECT_EQ(half->mime, "application/octet-stream");

  const auto* lost = find(list, "guid-lost");
  // The disk overrules the event: a completed download without a file is a failure. The path still
  // tells where the file was expected.
  EXPECT_EQ(lost->state, "failed: the download reported complete but no file was written");
  EXPECT_EQ(lost->size, 0u);
  EXPECT_EQ(lost->path, (dir / "guid-lost").string());
  EXPECT_EQ(find(list, "guid-stop")->state, "failed: the download was cancelled");

  const auto& tree_file = list[4];
  EXPECT_EQ(tree_file.id, "workspace-tree.txt");
  EXPECT_EQ(tree_file.mime, "text/plain");
  EXPECT_EQ(tree_file.state, "complete");
  EXPECT_EQ(tree_file.url, "");
  EXPECT_EQ(tree_file.note,
            "no downloadWillBegin event was seen for this file -- its name is the one on disk");

  auto json = nlohmann::json::parse(artifacts_json(list));
  ASSERT_EQ(json.size(), 5u);
  EXPECT_EQ(json[0].begin().key(), "id");  // members keep the record's order
  // Order is checked on the raw text because nlohmann::json sorts object members when parsing.
  // "source" before "name" and "state" before "note" both go against the alphabet, so sorted
  // output would fail here.
  std::string first = artifact_json(list[0]);
  EXPECT_LT(first.find("\"source\""), first.find("\"name\""));
  EXPECT_LT(first.find("\"state\""), first.find("\"note\""));
}

TEST(DownloadLog, UnarmedDownloadsAreLookedForUnderTheirSuggestedName) {
  TempTree tree;
  fs::path dir = tree.mkdir("copilot-artifacts");
  tree.write("copilot-artifacts/r.pdf", "%PDF");
  // set_armed is not called, so the file is looked up as r.pdf and not under the guid "g".
  DownloadLog log;
  log.record("Browser.downloadWillBegin", R"({"guid":"g","suggestedFilename":"r.pdf"})");
  log.record("Browser.downloadProgress", R"({"guid":"g","state":"completed"})");
  auto list = list_downloads(dir, log.copy());
  ASSERT_EQ(list.size(), 1u);  // its file is that download, not an unlogged one
  EXPECT_EQ(list[0].state, "complete");
  EXPECT_EQ(list[0].size, 4u);
}

TEST(DownloadLog, AnArmCapturesForAWhileAndEndsWithThePane) {
  using Clock = DownloadLog::Clock;
  const Clock::time_point t0 = Clock::now();
  DownloadLog log;
  EXPECT_FALSE(log.capturing(t0));  // never armed: every download is the user's
  log.set_armed(t0);
  // Times are passed in, so the test does not have to wait. The window is half open: one second
  // before kCaptureHold still captures, while kCaptureHold itself does not.
  struct Case {
    Clock::duration after;
    bool captured;
  } cases[] = {{std::chrono::seconds(0), true},
               {kCaptureHold - std::chrono::seconds(1), true},
               {kCaptureHold, false},
               {std::chrono::hours(5), false}};
  for (const Case& c : cases) {
    EXPECT_EQ(log.capturing(t0 + c.after), c.captured)
        << std::chrono::duration_cast<std::chrono::seconds>(c.after).count() << " s";
  }
  log.set_armed(t0 + std::chrono::hours(5));  // each arm starts the hold again
  EXPECT_TRUE(log.capturing(t0 + std::chrono::hours(5)));
  // Disarming ends the window at once, even though the hold begun just before has not run out.
  log.disarm();
  EXPECT_FALSE(log.capturing(t0 + std::chrono::hours(5)));
  // Captured files are still looked for under their guid.
  EXPECT_TRUE(log.copy().armed);
}

TEST(DownloadLog, BehaviourParameters) {
  // With allowAndName the browser names saved files by guid, which is why an armed log looks for
  // them under that name. The progress events arrive only if eventsEnabled is set.
  EXPECT_EQ(
      download_behavior_params("/a/copilot-artifacts"),
      R"({"behavior":"allowAndName","downloadPath":"/a/copilot-artifacts","eventsEnabled":true})");
}

}  // namespace
}  // namespace qor::copilot
