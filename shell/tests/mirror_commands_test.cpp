#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command_call.h"
#include "core/app_log.h"
#include "mirror/mirror_jobs.h"
#include "qor/mirror/culvex.h"
#include "qor/mirror/manifest.h"
#include "qor/mirror/policy.h"
#include "qor/testing/secret_shapes.h"
#include "qor/testing/temp_tree.h"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qor::testing::TempTree;

// Captures the "mirror" log lines while it lives; others (a language server of an earlier test
// ending late, say) are not this test's.
class MirrorLog {
 public:
  MirrorLog() {
    previous_ = set_log_sink(
        [this](long long, std::string_view category, LogLevel level, std::string_view message) {
          if (category != "mirror") return;
          std::lock_guard lock(mutex_);
          lines_.push_back(std::string(category) + " " + std::string(log_level_name(level)) + " " +
                           std::string(message));
        });
  }
  ~MirrorLog() { set_log_sink(previous_); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  LogSink previous_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A stand-in for Culvex on its socket that agrees to every request.
class AgreeingCulvex {
 public:
  explicit AgreeingCulvex(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    thread_ = std::thread([this] {
      for (int client; (client = ::accept(fd_, nullptr, nullptr)) >= 0; ::close(client)) {
        char c = 0;
        while (::read(client, &c, 1) == 1 && c != '\n') {
        }
        (void)!::write(client, "{\"ok\":true}\n", 12);
      }
    });
  }
  ~AgreeingCulvex() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }

 private:
  int fd_ = -1;
  std::thread thread_;
};

// An environment variable set while it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  const char* name_;
};

struct Fixture {
  TempTree tree;
  std::string root = tree.mkdir("srv/shop").string();
  std::string dest = (tree.path() / "cloud" / "Quorvane" / "shop").string();
  App app;

  CommandResult call(const std::string& command, json args) {
    return parsed_answer(call_and_wait(app, command, std::move(args)));
  }
};

TEST(MirrorCommands, PreviewChangesNothingAndNeedsADestination) {
  Fixture f;
  f.tree.write("srv/shop/a.md", "a");
  CommandResult none = f.call("mirror_preview", {{"root", f.root}, {"dest", ""}});
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.value,
            "No OneDrive folder was found on this machine. Choose a folder to mirror into.");
  CommandResult preview = f.call("mirror_preview", {{"root", f.root}, {"dest", f.dest}});
  ASSERT_TRUE(preview.ok) << preview.value;
  EXPECT_EQ(preview.value["dryRun"], true);
  EXPECT_EQ(preview.value["mirrored"][0]["rel"], "a.md");
  EXPECT_FALSE(fs::exists(f.dest));
  EXPECT_FALSE(fs::exists(mirror_jobs::app_data() / "mirrors.json"));
}

TEST(MirrorCommands, EnableRefreshFileNotesPullAndDisable) {
  Fixture f;
  MirrorLog log;
  f.tree.write("srv/shop/src/a.md", "one\n");
  f.tree.write("srv/shop/conf.yaml", "url: https://bob:pa55word@example.com/\n");
  CommandResult enabled = f.call("mirror_enable", {{"root", f.root}, {"dest", f.dest}});
  ASSERT_TRUE(enabled.ok) << enabled.value;
  EXPECT_TRUE(fs::exists(fs::path(f.dest) / "src/a.md"));
  std::vector<std::string> lines = log.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "mirror warn conversation mirror ON for " + f.root + ": 1 files copied to " +
                          f.dest +
                          " \xe2\x80\x94 these files are now readable by Microsoft Copilot and "
                          "anyone with access to that folder");
  EXPECT_EQ(lines[1],
            "mirror warn held back conf.yaml: a password inside a URL (8 characters, "
            "after `bob:`)");

  CommandResult status = f.call("mirror_status", {{"root", f.root}});
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value["enabled"], true);
  EXPECT_EQ(status.value["slug"], "shop");
  EXPECT_EQ(status.value["destExists"], true);
  EXPECT_EQ(status.value["culvex"]["running"], false);

  // One file at once, then a note, then a change on the cloud side read back.
  f.tree.write("srv/shop/src/b.md", "two\n");
  CommandResult one = f.call("mirror_file", {{"root", f.root}, {"path", f.root + "/src/b.md"}});
  EXPECT_EQ(one.value, json::parse(R"({"active":true,"rel":"src/b.md","mirrored":true})"));
  CommandResult outside = f.call("mirror_file", {{"root", f.root}, {"path", "/etc/hostname"}});
  EXPECT_EQ(outside.value, json::parse(R"({"active":true,"rel":"","mirrored":false})"));
  CommandResult note =
      f.call("mirror_session_note",
             {{"root", f.root}, {"note", {{"date", "2025-03-07"}, {"id", "a1b2"}}}});
  ASSERT_TRUE(note.ok) << note.value;
  EXPECT_EQ(note.value, f.dest + "/_sessions/2025-03-07-a1b2.md");
  f.tree.write("cloud/Quorvane/shop/src/a.md", "one\nadded\n");
  CommandResult changes = f.call("mirror_pull_preview", {{"root", f.root}});
  ASSERT_EQ(changes.value.size(), 1u) << changes.value;
  EXPECT_EQ(changes.value[0]["diff"], " one\n+added\n");
  EXPECT_EQ(f.call("mirror_pull_read", {{"root", f.root}, {"rel", "src/a.md"}}).value,
            "one\nadded\n");

  // The copy changed on the cloud side survives refreshes, a change of the project's file and
  // then its removal, and stays in the pull dialog; an untouched copy still goes with its file.
  f.tree.write("srv/shop/src/a.md", "one\nfrom the project\n");
  CommandResult kept = f.call("mirror_refresh", {{"root", f.root}});
  ASSERT_TRUE(kept.ok) << kept.value;
  EXPECT_EQ(TempTree::read(fs::path(f.dest) / "src/a.md"), "one\nadded\n");
  changes = f.call("mirror_pull_preview", {{"root", f.root}});
  ASSERT_EQ(changes.value.size(), 1u) << changes.value;
  EXPECT_EQ(changes.value[0]["rel"], "src/a.md");
  f.tree.write("cloud/Quorvane/shop/theirs.txt", "theirs");
  fs::remove(fs::path(f.root) / "src/a.md");
  fs::remove(fs::path(f.root) / "src/b.md");
  CommandResult refreshed = f.call("mirror_refresh", {{"root", f.root}});
  ASSERT_TRUE(refreshed.ok) << refreshed.value;
  EXPECT_EQ(refreshed.value["removed"], json::parse(R"(["src/b.md"])"));
  bool held = false;
  for (const json& s : refreshed.value["skipped"]) {
    held |= s["rel"] == "src/a.md" && s["detail"] == std::string(mirror::kEditedThere);
  }
  EXPECT_TRUE(held) << refreshed.value["skipped"];
  EXPECT_EQ(TempTree::read(fs::path(f.dest) / "src/a.md"), "one\nadded\n");

  // A record of the copies that cannot be read stops the run, which leaves it as it is.
  fs::path manifest = mirror::mirror_manifest_path(
      mirror_jobs::app_data(), mirror::mirror_resolve_destination(fs::path(f.dest)));
  std::string record = TempTree::read(manifest);
  std::ofstream(manifest, std::ios::trunc) << "{\"files\": [";
  CommandResult unreadable = f.call("mirror_refresh", {{"root", f.root}});
  EXPECT_FALSE(unreadable.ok);
  EXPECT_EQ(unreadable.value.get<std::string>().rfind(
                "the mirror's record of the files it wrote could not be read (", 0),
            0u)
      << unreadable.value;
  EXPECT_EQ(TempTree::read(manifest), "{\"files\": [");
  EXPECT_TRUE(fs::exists(fs::path(f.dest) / "src/a.md"));
  // So does a record that is gone after the mirror wrote here, on every path that would use it.
  fs::remove(manifest);
  const std::string lost = "the mirror's record of the files it wrote is missing (" +
                           manifest.string() +
                           "); nothing was changed. Turn the mirror off and on again to start a "
                           "new record";
  EXPECT_EQ(f.call("mirror_refresh", {{"root", f.root}}).value, lost);
  EXPECT_EQ(f.call("mirror_session_note",
                   {{"root", f.root}, {"note", {{"date", "2025-03-08"}, {"id", "c3"}}}})
                .value,
            lost);
  EXPECT_FALSE(fs::exists(manifest));
  EXPECT_TRUE(fs::exists(fs::path(f.dest) / "src/a.md"));
  std::ofstream(manifest, std::ios::trunc) << record;

  CommandResult disabled = f.call("mirror_disable", {{"root", f.root}, {"remove", true}});
  ASSERT_TRUE(disabled.ok) << disabled.value;
  EXPECT_EQ(disabled.value["enabled"], false);
  // The copy edited on the cloud side is kept, and still offered for pulling back.
  EXPECT_EQ(TempTree::read(fs::path(f.dest) / "src/a.md"), "one\nadded\n");
  EXPECT_FALSE(fs::exists(fs::path(f.dest) / "_sessions"));
  EXPECT_TRUE(fs::exists(fs::path(f.dest) / "theirs.txt"));
  lines = log.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "mirror info removed the local mirror at " + f.dest);
  EXPECT_EQ(lines[lines.size() - 2],
            "mirror warn kept 1 files in " + f.dest +
                " that were changed there since the mirror wrote them; pull them back or delete "
                "them by hand");
  EXPECT_EQ(lines.back(),
            "mirror info kept 1 files in " + f.dest + " that the mirror did not write");
  EXPECT_EQ(f.call("mirror_pull_preview", {{"root", f.root}}).value[0]["rel"], "src/a.md");
  EXPECT_EQ(f.call("mirror_refresh", {{"root", f.root}}).value,
            "the mirror is off for this project");
}

TEST(MirrorCommands, DisableRefusesAFolderThatIsNotAMirrorFolder) {
  Fixture f;
  std::string documents = f.tree.mkdir("Documents").string();
  f.tree.write("Documents/taxes.txt", "mine");
  ASSERT_TRUE(f.call("mirror_enable", {{"root", f.root}, {"dest", documents}}).ok);
  CommandResult disabled = f.call("mirror_disable", {{"root", f.root}, {"remove", true}});
  EXPECT_EQ(disabled.value,
            "refusing to delete " + documents + ": it is not an Quorvane mirror folder");
  EXPECT_TRUE(fs::exists(fs::path(documents) / "taxes.txt"));
  EXPECT_EQ(f.call("mirror_status", {{"root", f.root}}).value["enabled"], false);
  // Another project whose name differs only in case is another project.
  EXPECT_EQ(f.call("mirror_refresh", {{"root", f.tree.path().string() + "/srv/Shop"}}).value,
            "the mirror is not set up for this project");
}

// Before any record, the status offers the first OneDrive folder's default destination.
TEST(MirrorCommands, StatusWithAOneDriveFolderAndNoRecord) {
  Fixture f;
  std::string onedrive = f.tree.mkdir("OneDrive - Work").string();
  ScopedEnv env("OneDriveCommercial", onedrive);
  json status = f.call("mirror_status", {{"root", f.root}}).value;
  EXPECT_EQ(status["enabled"], false);
  EXPECT_EQ(status["syncRoot"]["path"], onedrive);
  EXPECT_EQ(status["syncMissing"], false);
  EXPECT_EQ(status["dest"], onedrive + "/Quorvane/shop");
  EXPECT_EQ(status["slug"], "shop");
  EXPECT_EQ(status["destExists"], false);
  EXPECT_EQ(status["last"], nullptr);
}

// Each asked-for file judged on its own: a copy with its time, a file held back with its reason
// (logged only when the reason is one a user must hear of), a rel that is none with its error.
TEST(MirrorCommands, PrepareJudgesEachFileAndLogsOnlyNotableSkips) {
  Fixture f;
  f.tree.write("srv/shop/a.md", "plain\n");
  f.tree.write("srv/shop/b.md", "postgres://admin:hunter22@db.local/app\n");
  f.tree.write("srv/shop/c.bin", "x");
  ASSERT_TRUE(f.call("mirror_enable", {{"root", f.root}, {"dest", f.dest}}).ok);
  MirrorLog log;
  CommandResult prepared =
      f.call("mirror_prepare", {{"root", f.root}, {"rels", {"a.md", "b.md", "c.bin", "../x.md"}}});
  ASSERT_TRUE(prepared.ok) << prepared.value;
  const json& v = prepared.value;
  EXPECT_EQ(v["active"], true);
  EXPECT_EQ(v["cloud"], "Quorvane/shop");
  EXPECT_EQ(v["slug"], "shop");
  ASSERT_EQ(v["files"].size(), 4u) << v;
  const json& a = v["files"][0];
  EXPECT_EQ(a["rel"], "a.md");
  EXPECT_EQ(a["ok"], true);
  EXPECT_FALSE(a.contains("why"));
  EXPECT_TRUE(a["uploaded"].is_null());  // a plain folder, no placeholder
  EXPECT_GT(a["changedAt"].get<std::uint64_t>(), 0u);
  EXPECT_LE(a["changedAt"].get<std::uint64_t>(), v["now"].get<std::uint64_t>());
  EXPECT_EQ(v["files"][1]["ok"], false);
  EXPECT_EQ(v["files"][1]["why"], "a password inside a URL (8 characters, after `admin:`)");
  EXPECT_EQ(v["files"][1]["changedAt"], 0);
  EXPECT_EQ(v["files"][2]["why"], ".bin is not on the allow-list");
  EXPECT_EQ(v["files"][3]["why"], "not a workspace-relative path: ../x.md");
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "mirror warn held back b.md: a password inside a URL (8 characters, after "
                "`admin:`)"});
}

// A destination in Culvex's staging folder is handed to Culvex before the first copy: when that
// fails, nothing is copied nor recorded. Once enabled, a refresh whose hand-over fails still
// writes the copies and says so.
TEST(MirrorCommands, ThroughCulvexTheHandOverComesFirst) {
  Fixture f;
  MirrorLog log;
  f.tree.write("srv/shop/a.md", "a");
  std::string socket = (f.tree.path() / "culvex.sock").string();
  ScopedEnv env("CULVEX_SOCKET", socket);
  std::string dest =
      (mirror::culvex_staging_dir(mirror_jobs::app_data()) / "Quorvane" / "shop").string();
  CommandResult refused = f.call("mirror_enable", {{"root", f.root}, {"dest", dest}});
  ASSERT_FALSE(refused.ok);
  EXPECT_TRUE(refused.value.get<std::string>().starts_with("Culvex: ")) << refused.value;
  EXPECT_FALSE(fs::exists(fs::path(dest) / "a.md"));
  EXPECT_EQ(f.call("mirror_refresh", {{"root", f.root}}).value,
            "the mirror is not set up for this project");
  {
    AgreeingCulvex culvex(socket);
    CommandResult enabled = f.call("mirror_enable", {{"root", f.root}, {"dest", dest}});
    ASSERT_TRUE(enabled.ok) << enabled.value;
    EXPECT_EQ(f.call("mirror_status", {{"root", f.root}}).value["viaCulvex"], true);
  }
  fs::remove(socket);
  f.tree.write("srv/shop/b.md", "b");
  ASSERT_TRUE(f.call("mirror_refresh", {{"root", f.root}}).ok);
  EXPECT_TRUE(fs::exists(fs::path(dest) / "b.md"));
  std::vector<std::string> lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("mirror warn the copy is written, but Culvex: "))
      << lines.back();
}

// Both projects were offered <cloud>/Quorvane/shop before either was enabled; the second gets a
// folder of its own, and the first one's copies stay its own.
TEST(MirrorCommands, TwoProjectsOfOneNameGetTwoFolders) {
  Fixture f;
  std::string other = f.tree.mkdir("elsewhere/shop").string();
  f.tree.write("srv/shop/a.md", "first");
  f.tree.write("elsewhere/shop/a.md", "second");
  std::string cloud = (f.tree.path() / "cloud").string();
  json offered = f.call("mirror_destination", {{"root", other}, {"syncRoot", cloud}}).value;
  ASSERT_EQ(offered, f.dest);
  ASSERT_TRUE(f.call("mirror_enable", {{"root", f.root}, {"dest", f.dest}}).ok);
  CommandResult second = f.call("mirror_enable", {{"root", other}, {"dest", offered}});
  ASSERT_TRUE(second.ok) << second.value;
  json status = f.call("mirror_status", {{"root", other}}).value;
  EXPECT_EQ(status["dest"], f.dest + "-2");
  EXPECT_EQ(status["slug"], "shop-2");
  EXPECT_EQ(TempTree::read(fs::path(f.dest) / "a.md"), "first");
  EXPECT_EQ(TempTree::read(fs::path(f.dest + "-2") / "a.md"), "second");
  EXPECT_EQ(f.call("mirror_status", {{"root", f.root}}).value["dest"], f.dest);
  // The manifest's journal is gone once a run's record is saved.
  for (const auto& entry : fs::directory_iterator(mirror_jobs::app_data() / "mirror-manifests")) {
    EXPECT_NE(entry.path().extension(), ".pending") << entry.path();
  }
}

TEST(MirrorCommands, ArgumentsAndRecordsThatAreMissing) {
  Fixture f;
  EXPECT_EQ(f.call("mirror_disable", {{"root", f.root}}).value,
            "invalid args `remove` for command `mirror_disable`: command mirror_disable missing "
            "required key remove");
  EXPECT_EQ(
      f.call("mirror_session_note", {{"root", f.root}, {"note", {{"date", "d"}, {"id", "i"}}}})
          .value,
      "the mirror is off for this project");
  EXPECT_EQ(f.call("mirror_pull_preview", {{"root", f.root}}).value,
            "the mirror is not set up for this project");
  EXPECT_EQ(f.call("mirror_destination", {{"root", f.root}, {"syncRoot", ""}}).value,
            "no folder given");
  EXPECT_EQ(f.call("mirror_destination", {{"root", f.root}, {"syncRoot", "/od"}}).value,
            "/od/Quorvane/shop");
  CommandResult prepared = f.call("mirror_prepare", {{"root", f.root}, {"rels", json::array()}});
  EXPECT_EQ(prepared.value["active"], false);
  EXPECT_EQ(f.call("mirror_open_culvex", json::object()).value, "Culvex is not installed");
}

// Regression: files holding these credentials were copied into the synchronised folder.
TEST(MirrorCommands, PreviewAndRunHoldBackEveryCredentialShape) {
  Fixture f;
  std::vector<qor::testing::SecretShape> shapes = qor::testing::secret_shapes();
  for (const auto& shape : shapes) f.tree.write("srv/shop/" + shape.rel, shape.text);
  f.tree.write("srv/shop/plain.md", "nothing to hide\n");
  auto secret_rels = [](const json& tally) {
    std::set<std::string> rels;
    for (const json& s : tally["skipped"]) {
      if (s["reason"] == "secret") rels.insert(s["rel"].get<std::string>());
    }
    return rels;
  };
  CommandResult preview = f.call("mirror_preview", {{"root", f.root}, {"dest", f.dest}});
  ASSERT_TRUE(preview.ok) << preview.value;
  std::set<std::string> held = secret_rels(preview.value);
  for (const auto& shape : shapes) EXPECT_TRUE(held.count(shape.rel)) << shape.name;

  CommandResult enabled = f.call("mirror_enable", {{"root", f.root}, {"dest", f.dest}});
  ASSERT_TRUE(enabled.ok) << enabled.value;
  EXPECT_TRUE(fs::exists(fs::path(f.dest) / "plain.md"));
  for (const auto& shape : shapes) {
    EXPECT_FALSE(fs::exists(fs::path(f.dest) / shape.rel)) << shape.name;
  }
  CommandResult refreshed = f.call("mirror_refresh", {{"root", f.root}});
  ASSERT_TRUE(refreshed.ok) << refreshed.value;
  held = secret_rels(refreshed.value);
  for (const auto& shape : shapes) EXPECT_TRUE(held.count(shape.rel)) << shape.name;
}

}  // namespace
}  // namespace qor::shell
