/*
 * Drives the store of paired devices through its JSON file and in memory. Text written to a
 * temporary tree is loaded and looked up by id, and inserted devices are saved and loaded again,
 * which shows what survives a restart. A file that cannot be read gives an empty store and no
 * error, while a failed save is reported to the caller. The last test covers how a device's two
 * keys are stored and recovered, with a protector in place.
 */
#include "qor/companion/device_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "qor/base/credential_protection.h"
#include "qor/base/hex.h"
#include "qor/testing/temp_tree.h"

namespace qor::companion {
namespace {

using qor::testing::TempTree;

// 64 hex digits are the plain form of a 32-byte key, which the store accepts beside the protected
// form.
const std::string kKeyA(64, 'a');
const std::string kKeyB(64, 'b');

// `extra` is pasted in before the closing brace, so it must start with a comma. The optional
// members are left out on purpose, so that a test can see their defaults or add its own.
std::string device_json(std::string_view id, std::string_view extra = "") {
  return R"({"id":")" + std::string(id) + R"(","name":"n","publicKey":"04","pairedAt":5,)" +
         R"("keyToPhone":")" + kKeyA + R"(","keyToDesk":")" + kKeyB + "\"" + std::string(extra) +
         "}";
}

// Each call overwrites the same file in the tree, so a store reflects the text of its own call.
DeviceStore load_text(const TempTree& tree, const std::string& text) {
  return DeviceStore::load(tree.write("companion-devices.json", text), nullptr);
}

TEST(CompanionDeviceStore, LoadDefaultsAndUnreadableFiles) {
  TempTree tree;
  DeviceStore store =
      load_text(tree, R"({"devices":[)" + device_json("p1", R"(,"other":[1])") + "]}");
  ASSERT_EQ(store.size(), 1u);
  const PairedDevice* d = store.find("p1");
  ASSERT_TRUE(d);
  // Absent members have defaults, and the unknown member "other" does not spoil the entry. No peer
  // counter is different from a counter of 0: it means no frame has been accepted yet.
  EXPECT_FALSE(d->last_seen);
  EXPECT_EQ(d->epoch, 0u);
  EXPECT_EQ(d->peer_epoch, 0u);
  EXPECT_FALSE(d->peer_counter);

  // 4294967296 is 2^32, one more than an unsigned 32-bit number holds; it must be refused, since
  // cutting it to 32 bits would give epoch 0.
  struct Case {
    const char* name;
    std::string text;
  } unreadable[] = {
      {"missing keyToDesk",
       R"({"devices":[{"id":"p","name":"n","publicKey":"","pairedAt":1,"keyToPhone":""}]})"},
      {"epoch too big", R"({"devices":[)" + device_json("p", R"(,"epoch":4294967296)") + "]}"},
      {"negative pairedAt", R"({"devices":[)" +
                                std::string(R"({"id":"p","name":"n","publicKey":"","pairedAt":-1,)"
                                            R"("keyToPhone":"","keyToDesk":""})") +
                                "]}"},
      {"key twice", R"({"devices":[)" + device_json("p", R"(,"epoch":1,"epoch":2)") + "]}"},
      {"trailing text", R"({"devices":[]} x)"},
      {"not UTF-8", "{\"devices\":[],\"x\":\"\xff\"}"},
  };
  for (const auto& c : unreadable) EXPECT_EQ(load_text(tree, c.text).size(), 0u) << c.name;
  EXPECT_EQ(DeviceStore::load(tree.path() / "none.json", nullptr).size(), 0u);
  EXPECT_EQ(load_text(tree, "{}").size(), 0u);

  // A member repeated inside one object makes the file unreadable, but an id repeated across
  // entries does not: the later entry wins.
  DeviceStore twice = load_text(tree, R"({"devices":[)" + device_json("p", R"(,"epoch":1)") + "," +
                                          device_json("p", R"(,"epoch":2)") + "]}");
  EXPECT_EQ(twice.find("p")->epoch, 2u);
}

TEST(CompanionDeviceStore, SavesAtomicallyNewestFirstWithMode0600) {
  TempTree tree;
  // Neither folder exists yet, so save has to create them.
  auto path = tree.path() / "deep" / "folder" / "companion-devices.json";
  DeviceStore store = DeviceStore::load(path, nullptr);
  // Inserted first, yet expected last in the file: its pairing time is 10 against 20.
  PairedDevice old{"old", "Old", "04", 10, std::nullopt, kKeyA, kKeyB, 3, 2, 7};
  PairedDevice fresh{"new", "New", "04", 20, 99, kKeyA, kKeyB, 0, 0, std::nullopt};
  store.insert(old);
  store.insert(fresh);
  // save returns an error or nothing, so false means it worked.
  ASSERT_FALSE(store.save());
  std::string text = TempTree::read(path);
  EXPECT_EQ(text.substr(0, 40), "{\n  \"devices\": [\n    {\n      \"id\": \"new\"");
  EXPECT_NE(text.find("\"lastSeen\": null"), std::string::npos);
  // An exact match of the tail also shows that the peer counter is the last member of its entry.
  EXPECT_NE(text.find("\"peerEpoch\": 2,\n      \"peerCounter\": 7\n"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The file holds keys, so only its owner may read it; the mask drops the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  DeviceStore again = DeviceStore::load(path, nullptr);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again.find("old")->peer_counter, 7u);
  EXPECT_EQ(again.find("new")->last_seen, 99u);
  EXPECT_EQ(again.sorted().front().id, "new");
}

TEST(CompanionDeviceStore, SaveFailureIsReported) {
  TempTree tree;
  // A plain file stands where the folder should be, which makes saving fail whatever rights the
  // test runs with.
  tree.write("file", "x");
  DeviceStore store = DeviceStore::load(tree.path() / "file" / "companion-devices.json", nullptr);
  EXPECT_TRUE(store.save());
}

TEST(CompanionDeviceStore, EpochsStopAtTheTop) {
  DeviceStore store;
  // One device is a step below the top and one is at it. Frame nonces are built from epoch and
  // counter, so an epoch that wrapped round to 0 could repeat a nonce under the same key.
  store.insert({"a", "", "", 1, {}, kKeyA, kKeyB, kTopEpoch - 1, 0, {}});
  store.insert({"b", "", "", 1, {}, kKeyA, kKeyB, kTopEpoch, 0, {}});
  store.advance_epochs();
  EXPECT_EQ(store.find("a")->epoch, kTopEpoch);
  store.advance_epochs();
  EXPECT_EQ(store.find("a")->epoch, kTopEpoch);
  EXPECT_EQ(store.find("b")->epoch, kTopEpoch);
}

TEST(CompanionDeviceStore, KeyForms) {
  TempTree tree;
  auto protector = std::make_shared<base::CredentialProtector>(tree.path() / "key");
  DeviceStore store = DeviceStore::load(tree.path() / "d.json", protector);
  std::string raw(32, '\x07');
  std::string stored = *store.store_key(raw);
  EXPECT_NE(stored.size(), 64u);  // the protected form, never the key itself
  EXPECT_EQ(stored.find(base::hex_lower(raw)), std::string::npos);

  auto with_keys = [](std::string to_phone, std::string to_desk) {
    return PairedDevice{"p", "", "", 1, {}, std::move(to_phone), std::move(to_desk), 0, 0, {}};
  };
  auto keys = store.keys(with_keys(stored, kKeyB));
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->to_phone, raw);
  EXPECT_EQ(keys->to_desk, std::string(32, '\xbb'));

  // Properly protected, so it opens, but 31 bytes are no key: the length has to be checked after
  // unprotecting.
  std::string sealed_short = base::hex_lower(*protector->protect(std::string(31, 'x')));
  struct Case {
    const char* name;
    std::string key;
  } unreadable[] = {
      {"62 digits", std::string(62, 'a')},
      {"not hex", std::string(64, 'g')},
      {"unprotects to 31 bytes", sealed_short},
      {"hex of a plain value", base::hex_lower(std::string(40, 'k'))},
      {"tampered", stored.substr(0, stored.size() - 2) + "00"},
  };
  for (const auto& c : unreadable) {
    // Each bad form is tried in both places beside a good key, because one unreadable key must
    // withhold the pair.
    EXPECT_FALSE(store.keys(with_keys(c.key, kKeyB))) << c.name;
    EXPECT_FALSE(store.keys(with_keys(kKeyA, c.key))) << c.name;
  }
}

}  // namespace
}  // namespace qor::companion
