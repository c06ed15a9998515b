#include "qor/diag/updater.h"

#include <gtest/gtest.h>

#include <mutex>

#include "http_stand_in.h"
#include "qor/diag/http.h"
#include "update_fixtures.h"

namespace qor::diag {
namespace {

namespace fs = std::filesystem;
using osprine_adapter::testing::Connection;
using osprine_adapter::testing::HttpSeen;
using osprine_adapter::testing::HttpStandIn;
using osprine_adapter::testing::Json;
using qor::testing::TempTree;
using testing::make_key;
using testing::make_tar_gz;
using testing::sign;
using testing::SigningKey;
using testing::TarEntry;

// The update service and its package host in one stand-in.
struct Service {
  // Guards the fields below, which the handler reads while serving and the tests change between
  // requests.
  std::mutex mutex;
  int release_status = 204;
  std::string release_body;
  int package_status = 200;
  std::string package;

  // Declared last so that the fields its handler uses exist before it starts and are destroyed
  // only after it is gone.
  HttpStandIn server{[this](const HttpSeen& seen, Connection& c) {
    std::lock_guard lock(mutex);
    // Matches only when the updater has filled all three placeholders of endpoint(). An unfilled
    // or wrong one ends in the 404 below.
    if (seen.target == "/api/update/linux-x86_64/1.48.0") {
      c.reply(release_status, release_status == 200 ? "OK" : "Other", "application/json",
              release_body);
    } else if (seen.target == "/pkg.tar.gz") {
      c.reply(package_status, package_status == 200 ? "OK" : "Not Found",
              "application/octet-stream", package);
    } else {
      c.reply(404, "Not Found", "", "");
    }
  }};
  std::string endpoint() const {
    return server.url() + "/api/update/{{target}}-{{arch}}/{{current_version}}";
  }
};

// One of each accepted kind. The symbolic link's target is relative to the link's own folder,
// while the hard link names its target from the archive's root.
std::vector<TarEntry> good_entries() {
  return {{"qor-1.49.0/", 'd', ""},
          {"qor-1.49.0/qor_shell", 'f', "#!/bin/sh\necho new\n"},
          {"qor-1.49.0/lib/", 'd', ""},
          {"qor-1.49.0/lib/libqor.so", 'f', "library"},
          {"qor-1.49.0/libqor.so", 'l', "lib/libqor.so"},
          {"qor-1.49.0/lib/same.so", 'h', "qor-1.49.0/lib/libqor.so"}};
}

// The members are public because the case tables reach them through a reference to this base
// class, which protected access would not allow from a derived test.
class UpdaterTest : public ::testing::Test {
 public:
  // The keys are made once for the whole suite, since each one takes a run of minisign. They hold
  // only paths into keys_, so that folder must stay until the last test has signed its package.
  static void SetUpTestSuite() {
    keys_ = new TempTree;
    release_key_ = new SigningKey(make_key(keys_->path(), "release"));
    other_key_ = new SigningKey(make_key(keys_->path(), "other"));
  }
  static void TearDownTestSuite() {
    delete release_key_;
    delete other_key_;
    delete keys_;
  }

  void SetUp() override {
    // An installed 1.48.0 that `current` names.
    tree_.write("share/versions/1.48.0/qor_shell", "old");
    // The target is relative to the install folder, and tests compare this raw text, not the
    // resolved path.
    fs::create_directory_symlink("versions/1.48.0", install_dir() / "current");
  }

  fs::path install_dir() const { return tree_.path() / "share"; }

  Updater updater() {
    auto built =
        Updater::build({{service_.endpoint()}, release_key_->pubkey(), "1.48.0", install_dir()});
    EXPECT_TRUE(built) << built.error();
    return std::move(built).value();
  }

  // Serves `entries` as the package of release 1.49.0, signed as `trusted` by `key`.
  UpdateRecord offer(const std::vector<TarEntry>& entries, const SigningKey& key,
                     const std::string& trusted = "timestamp:1\tversion:1.49.0",
                     bool legacy = false) {
    // The archive goes to disk because minisign signs files, and the same bytes are then served.
    // Signing happens before the lock is taken. The returned record goes straight to
    // download_and_install, so the service's release answer plays no part.
    std::string package = make_tar_gz(entries);
    fs::path file = tree_.write("signed/pkg.tar.gz", package);
    std::string signature = sign(key, file, trusted, legacy);
    std::lock_guard lock(service_.mutex);
    service_.package = package;
    return {"1.49.0", "notes", std::nullopt, service_.server.url() + "/pkg.tar.gz", signature};
  }

  // Nothing of a refused package is left: only the old version, still current.
  void expect_old_version_only() {
    // Call this after a refused install. It catches a moved link, a leftover version folder and a
    // leftover temporary entry whose name starts with .package-.
    EXPECT_EQ(fs::read_symlink(install_dir() / "current"), "versions/1.48.0");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(install_dir() / "versions")) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"1.48.0"});
    for (const auto& entry : fs::directory_iterator(install_dir())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".package-")) << entry.path();
    }
  }

  static TempTree* keys_;
  static SigningKey* release_key_;
  static SigningKey* other_key_;
  TempTree tree_;
  Service service_;
};

TempTree* UpdaterTest::keys_ = nullptr;
SigningKey* UpdaterTest::release_key_ = nullptr;
SigningKey* UpdaterTest::other_key_ = nullptr;

TEST_F(UpdaterTest, BuildRefusesAnUnusableSection) {
  EXPECT_EQ(Updater::build({{}, release_key_->pubkey(), "1.48.0", install_dir()}).error(),
            "the updater has no update endpoints");
  // The first key is not the encoded two-line file at all. The second has that shape, but its key
  // line is far too short.
  for (std::string key :
       {std::string("abc"), base::base64_encode("untrusted comment: x\nRWQ=\n")}) {
    EXPECT_EQ(Updater::build({{"https://u.example/x"}, key, "1.48.0", install_dir()}).error(),
              "the updater's public key is not usable");
  }
}

TEST_F(UpdaterTest, CheckReadsTheServiceAnswer) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> version;  // the release found
    std::string failure;                 // or the failure's start
  };
  // A release equal to or older than the running 1.48.0 gives the same result as a 204: success
  // without a release. Notes may be missing, but the url may not.
  const Case cases[] = {
      {204, "", std::nullopt, ""},
      {200, R"({"version":"1.49.0","notes":"n","url":"https://x/p","signature":"s"})", "1.49.0",
       ""},
      {200, R"({"version":"1.48.0","url":"https://x/p","signature":"s"})", std::nullopt, ""},
      {200, R"({"version":"1.47.9","url":"https://x/p","signature":"s"})", std::nullopt, ""},
      {404, "", std::nullopt, "the update service answered 404 Not Found"},
      {200, "<html>", std::nullopt, "the update service's answer is not a release: "},
      {200, R"({"version":"1.49.0"})", std::nullopt,
       "the update service's answer is not a release: missing field `url`"},
  };
  Updater u = updater();
  for (const Case& c : cases) {
    {
      // The inner block ends the lock before check() runs. If it were still held, the handler
      // would wait for the mutex while check() waited for the handler.
      std::lock_guard lock(service_.mutex);
      service_.release_status = c.status;
      service_.release_body = c.body;
    }
    auto found = u.check();
    if (!c.failure.empty()) {
      ASSERT_FALSE(found) << c.body;
      EXPECT_TRUE(found.error().starts_with(c.failure)) << found.error();
      continue;
    }
    ASSERT_TRUE(found) << found.error();
    // Reduces the found record to its version, so that no release compares equal to the table's
    // nullopt.
    EXPECT_EQ(found.value() ? std::optional(found.value()->version) : std::nullopt, c.version);
  }
  auto seen = service_.server.seen();
  EXPECT_EQ(seen.front().header("user-agent"), "Quorvane/0.1.0");
}

TEST_F(UpdaterTest, CheckFallsBackToTheNextEndpoint) {
  std::string dead;
  {
    // Starts a server only to get an address that nobody answers on once the block has ended.
    HttpStandIn gone([](const HttpSeen&, Connection&) {});
    dead = gone.url() + "/api/update/{{target}}-{{arch}}/{{current_version}}";
  }
  auto u = Updater::build(
      {{dead, service_.endpoint()}, release_key_->pubkey(), "1.48.0", install_dir()});
  ASSERT_TRUE(u);
  auto found = u.value().check();
  ASSERT_TRUE(found) << found.error();
  // The second endpoint answered 204, so the first one's network failure is not reported. It
  // surfaces below, where no other endpoint is left.
  EXPECT_FALSE(found.value());
  auto only_dead = Updater::build({{dead}, release_key_->pubkey(), "1.48.0", install_dir()});
  EXPECT_TRUE(only_dead.value().check().error().starts_with("network error: "));
  // A plain http address passes the build and is refused only when it is about to be used.
  auto plain = Updater::build(
      {{"http://updates.example.com/x"}, release_key_->pubkey(), "1.48.0", install_dir()});
  EXPECT_EQ(plain.value().check().error(),
            "updates are fetched over https only, not from http://updates.example.com/x");
}

TEST_F(UpdaterTest, InstallsASignedPackageAndSwitchesCurrent) {
  // Runs the whole install with both signature forms that minisign can make.
  for (bool legacy : {false, true}) {
    UpdateRecord record =
        offer(good_entries(), *release_key_, "timestamp:1\tversion:1.49.0", legacy);
    auto installed = updater().download_and_install(record);
    ASSERT_TRUE(installed) << installed.error();
    // The path goes through the current link and not the version folder, so it stays the same from
    // one update to the next.
    EXPECT_EQ(installed.value(), install_dir() / "current" / "qor_shell");
    EXPECT_EQ(fs::read_symlink(install_dir() / "current"), "versions/1.49.0");
    EXPECT_EQ(TempTree::read(installed.value()), "#!/bin/sh\necho new\n");
    EXPECT_EQ(TempTree::read(install_dir() / "current/libqor.so"), "library");
    EXPECT_EQ(TempTree::read(install_dir() / "current/lib/same.so"), "library");
    EXPECT_TRUE(fs::exists(install_dir() / "versions/1.48.0/qor_shell")) << "the old one stays";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(install_dir() / "versions")) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"1.48.0", "1.49.0"}));
    // Restores the starting state for the second round. Removing the link leaves its target alone,
    // and current names 1.48.0 again before the 1.49.0 folder goes.
    fs::remove(install_dir() / "current");
    fs::create_directory_symlink("versions/1.48.0", install_dir() / "current");
    fs::remove_all(install_dir() / "versions/1.49.0");
  }
}

TEST_F(UpdaterTest, RefusesWhatTheReleaseKeyDidNotSignForThisVersion) {
  std::string bad_signature = "the update package's signature does not verify";
  struct Case {
    const char* what;
    // Receives the fixture so that a row can make a proper offer first and then spoil one part of
    // it.
    std::function<UpdateRecord(UpdaterTest&)> make;
    std::string failure;
  };
  const Case cases[] = {
      {"a flipped byte",
       [](UpdaterTest& t) {
         UpdateRecord r = t.offer(good_entries(), *release_key_);
         // Taken only after offer() has returned, because offer() locks the same mutex, which
         // cannot be locked twice by one thread.
         std::lock_guard lock(t.service_.mutex);
         // One bit changes in the middle of the served bytes, while the record keeps the signature
         // of the unchanged package.
         t.service_.package[t.service_.package.size() / 2] ^= 0x01;
         return r;
       },
       bad_signature},
      {"another key", [](UpdaterTest& t) { return t.offer(good_entries(), *other_key_); },
       bad_signature},
      {"an altered trusted comment",
       [](UpdaterTest& t) {
         UpdateRecord r = t.offer(good_entries(), *release_key_, "timestamp:1\tversion:1.47.0");
         std::string text = *base::base64_decode(r.signature);
         // Both texts are 14 characters long, so only the claimed version changes. The trusted
         // comment is itself covered by the signature, so the edit breaks verification.
         text.replace(text.find("version:1.47.0"), 14, "version:1.49.0");
         r.signature = base::base64_encode(text);
         return r;
       },
       bad_signature},
      {"no signature",
       [](UpdaterTest& t) {
         UpdateRecord r = t.offer(good_entries(), *release_key_);
         r.signature = "not base64";
         return r;
       },
       bad_signature},
      {"another signed version",
       [](UpdaterTest& t) {
         // This signature verifies. The refusal comes from comparing the signed version 1.47.0
         // with the offered 1.49.0, which keeps an old package from being passed off as a new
         // release.
         return t.offer(good_entries(), *release_key_, "timestamp:1\tversion:1.47.0");
       },
       "the update package is not signed for version 1.49.0"},
      {"no signed version",
       [](UpdaterTest& t) { return t.offer(good_entries(), *release_key_, "timestamp:1"); },
       "the update package is not signed for version 1.49.0"},
      {"an announcement of an older version signed as such",
       [](UpdaterTest& t) {
         // Record and signed comment agree on 1.47.0 here, yet that is below the installed 1.48.0
         // and the install is still refused.
         UpdateRecord r = t.offer(good_entries(), *release_key_, "version:1.47.0");
         r.version = "1.47.0";
         return r;
       },
       "the update package is not signed for version 1.47.0"},
      {"a missing package",
       [](UpdaterTest& t) {
         UpdateRecord r = t.offer(good_entries(), *release_key_);
         std::lock_guard lock(t.service_.mutex);
         t.service_.package_status = 404;
         return r;
       },
       "`Download request failed with status: 404 Not Found`"},
  };
  for (const Case& c : cases) {
    {
      // The missing-package row leaves a 404 behind, so each case starts from 200, wherever that
      // row stands in the table.
      std::lock_guard lock(service_.mutex);
      service_.package_status = 200;
    }
    UpdateRecord record = c.make(*this);
    auto installed = updater().download_and_install(record);
    ASSERT_FALSE(installed) << c.what;
    EXPECT_EQ(installed.error(), c.failure) << c.what;
    expect_old_version_only();
  }
}

TEST_F(UpdaterTest, RefusesUnsafeArchives) {
  // Puts the bad entry after the good ones, so the refusal must also hold for an archive that
  // begins well.
  auto with = [](TarEntry extra) {
    auto entries = good_entries();
    entries.push_back(std::move(extra));
    return entries;
  };
  std::string unsafe = "the update package holds an unsafe entry: ";
  struct Case {
    std::vector<TarEntry> entries;
    std::string failure;
  };
  const Case cases[] = {
      {with({"qor-1.49.0/../evil", 'f', "x"}), unsafe + "qor-1.49.0/../evil"},
      {with({"/tmp/evil", 'f', "x"}), unsafe + "/tmp/evil"},
      {with({"qor-1.49.0/out", 'l', "../../.."}), unsafe + "qor-1.49.0/out"},
      {with({"qor-1.49.0/abs", 'l', "/etc"}), unsafe + "qor-1.49.0/abs"},
      {with({"qor-1.49.0/hard", 'h', "/etc/passwd"}), unsafe + "qor-1.49.0/hard"},
      {with({"qor-1.49.0/fifo", 'p', ""}), unsafe + "qor-1.49.0/fifo"},
      {with({"other/x", 'f', "x"}), "the update package must hold one top folder"},
      {{{"qor_shell", 'f', "x"}}, "the update package must hold one top folder"},
      // A link that stays inside is fine, but nothing is written through it.
      {{{"qor-1.49.0/", 'd', ""}, {"qor-1.49.0/d", 'l', "."}, {"qor-1.49.0/d/x", 'f', "x"}},
       "the update package could not be unpacked: qor-1.49.0/d/x: "},
      {{{"qor-1.49.0/", 'd', ""}}, "the update package holds no qor_shell program"},
  };
  for (const Case& c : cases) {
    // Signed with the right key and for the right version, so only the contents can cause the
    // refusal.
    UpdateRecord record = offer(c.entries, *release_key_);
    auto installed = updater().download_and_install(record);
    ASSERT_FALSE(installed) << c.failure;
    EXPECT_TRUE(installed.error().starts_with(c.failure)) << installed.error();
    expect_old_version_only();
  }
  // The check after each case looks inside the install folder only. This one looks beside it,
  // where an entry that climbed out could land.
  EXPECT_FALSE(fs::exists(tree_.path() / "evil"));
}

TEST_F(UpdaterTest, AFailureBeforeTheSwitchLeavesTheOldVersionRunnable) {
  UpdateRecord record = offer(good_entries(), *release_key_);
  // The hook returns an error text to stop the install before the link is switched. That text
  // comes back unchanged, and the new version's folder must be gone again.
  auto installed = updater().download_and_install(
      record, [] { return std::optional<std::string>("the disk went away"); });
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "the disk went away");
  expect_old_version_only();
  EXPECT_EQ(TempTree::read(install_dir() / "current/qor_shell"), "old");
}

}  // namespace
}  // namespace qor::diag
