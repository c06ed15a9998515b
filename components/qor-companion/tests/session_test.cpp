/*
 * Calls the session functions directly, with no relay thread, to check pairing, the replay rule,
 * epochs, counters and failed saves. Relay texts go in and come back as events; commands go in and
 * come back as sealed frames, which a simulated phone can open. Both directions work on one shared
 * state whose lasting part is the device file, so a restart is played by loading that file again.
 * Apart from the pairing reply, frames are sealed only after a connection has begun, and beginning
 * one returns an error on failure, so a false result means success.
 */
#include "qor/companion/session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "phone_sim.h"
#include "qor/base/base64.h"
#include "qor/companion/crypto.h"
#include "qor/companion/refusal_gate.h"
#include "qor/testing/temp_tree.h"

namespace qor::companion {
namespace {

using qor::testing::TempTree;
using testing::PhoneSim;

// A desk with one paired phone, its store in a temporary folder.
class CompanionSession : public ::testing::Test {
 protected:
  CompanionSession() { restart(); }

  std::filesystem::path store_path() const { return tree.path() / "companion-devices.json"; }
  // A new process: the state is made again from the file.
  void restart() {
    // Replaces the whole state, so whatever the file does not hold, such as the send counters, is
    // lost. The simulated phone keeps its keys and counters, as a real one would.
    shared = std::make_unique<RelayShared>("ws://127.0.0.1/companion", "inst",
                                           DeviceStore::load(store_path(), nullptr));
  }

  std::vector<RelayEvent> feed(const std::string& text) {
    std::vector<RelayEvent> events;
    // The sink refers to a local vector, so the events have to arrive before the call returns.
    on_relay_text(text, *shared, [&](const RelayEvent& e) { events.push_back(e); });
    return events;
  }
  // The one refusal reason `text` gives, or "" when it gave something else.
  std::string refusal(const std::string& text) {
    auto events = feed(text);
    // No event at all, or more than one, also gives the empty string.
    if (events.size() != 1 || !std::holds_alternative<Refused>(events[0])) return "";
    return std::get<Refused>(events[0]).reason;
  }
  // This is no dry run: an accepted frame moves the phone's replay position, so asking twice about
  // one text gives true and then false.
  bool accepted_request(const std::string& text) {
    auto events = feed(text);
    return events.size() == 1 && std::holds_alternative<PhoneRequest>(events[0]);
  }

  // Pairs `p` through the relay messages and the user's confirmation.
  void pair(PhoneSim& p) {
    PairingOffer offer = pair_begin(*shared);
    // Kept so that a test can send the same answer again after the pairing has ended.
    last_answer = p.answer(offer);
    auto events = feed(wire_encode(last_answer));
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(std::get<PairingAnswered>(events[0]).sas, p.keys.sas);
    ASSERT_TRUE(pair_confirm(*shared, true, 1000).device);
  }

  // The frames `command` gives, read back from their relay texts.
  std::vector<Envelope> frames_of(const RelayCommand& command) {
    std::vector<Envelope> out;
    send_frames(command, *shared, texts);
    // Decoding makes separate envelopes, so the frames of an earlier call stay valid when the next
    // call refills the texts.
    for (const auto& text : texts.texts()) out.push_back(std::get<Envelope>(*wire_decode(text)));
    return out;
  }

  TempTree tree;
  std::unique_ptr<RelayShared> shared;
  FrameTexts texts;  // kept, as the relay task keeps them, so reused strings are read back too
  PairRequest last_answer;
  PhoneSim phone;
};

TEST_F(CompanionSession, PairingEndsWithPairOkTheSimulatorOpens) {
  pair(phone);
  auto frames = frames_of(PairingFinished{true});
  ASSERT_EQ(frames.size(), 1u);
  // The pairing reply goes out under epoch 0, before any connection has begun. Connections raise
  // the epoch first, so their frames start at 1 and cannot share a nonce with this one.
  EXPECT_EQ(frames[0].epoch, 0u);
  EXPECT_EQ(frames[0].ctr, 0u);
  auto message = phone.open(frames[0]);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->method, "pair.ok");
  EXPECT_EQ((*message->payload)["device"], phone.id);
  EXPECT_TRUE(frames_of(PairingFinished{false}).empty());

  // The device was saved; a later answer finds nobody pairing.
  EXPECT_EQ(DeviceStore::load(store_path(), nullptr).size(), 1u);
  EXPECT_EQ(refusal(wire_encode(last_answer)), "nobody is pairing right now");
}

TEST_F(CompanionSession, RelayTextsThatAreNotMessagesOrGreetings) {
  EXPECT_EQ(refusal("not json").rfind("unreadable frame from the relay: ", 0), 0u);
  // The leading object is a valid error message on its own. A parser that stopped at its end would
  // report "x" instead of refusing the frame.
  EXPECT_EQ(refusal(R"({"t":"error","reason":"x"} trailing)")
                .rfind("unreadable frame from the relay: ", 0),
            0u);
  EXPECT_TRUE(feed(R"({"t":"desk","install":"a","token":"b"})").empty());
  EXPECT_TRUE(feed(R"({"t":"phone","install":"a","device":"b"})").empty());
  EXPECT_EQ(refusal(R"({"t":"error","reason":"bad token"})"), "bad token");
  EXPECT_EQ(status_snapshot(*shared).last_error, "bad token");
}

TEST_F(CompanionSession, ReplayRuleHoldsAcrossRedialsAndRestarts) {
  pair(phone);
  ASSERT_FALSE(begin_connection(*shared));
  // Both requests are sealed before either is fed, so the first can be tried again once the
  // second, with its higher counter, has been accepted.
  std::string first = phone.request(1, "agent.prompt", {{"text", "hi"}});
  std::string second = phone.request(2, "agent.prompt", {{"text", "again"}});
  EXPECT_TRUE(accepted_request(first));
  EXPECT_EQ(refusal(first), "frame was replayed or arrived out of order");
  EXPECT_TRUE(accepted_request(second));
  EXPECT_EQ(refusal(first), "frame was replayed or arrived out of order");

  // The relay drops the link and replays the phone's request on the next connection.
  end_connection(*shared, "the relay closed the connection");
  ASSERT_FALSE(begin_connection(*shared));
  EXPECT_EQ(refusal(second), "frame was replayed or arrived out of order");

  // And after the desk restarts.
  restart();
  ASSERT_FALSE(begin_connection(*shared));
  // Holds because the phone's position was saved when the frame was accepted. Kept in memory
  // alone, it would be lost here and the request would run twice.
  EXPECT_EQ(refusal(second), "frame was replayed or arrived out of order");

  // The phone's next epoch is accepted from any counter, then only rising counters.
  phone.next_epoch();
  phone.counter = 5;
  std::string later = phone.request(3, "m", nullptr);
  EXPECT_TRUE(accepted_request(later));
  // The accepted request used counter 5, so this one is refused although its content was sealed
  // afresh. Sealing moves the counter on, so the next goes out as 6 and passes, which is the
  // position checked below.
  phone.counter = 5;
  EXPECT_EQ(refusal(phone.request(3, "m", nullptr)), "frame was replayed or arrived out of order");
  EXPECT_TRUE(accepted_request(phone.request(4, "m", nullptr)));
  const PairedDevice* d = shared->store.find(phone.id);
  EXPECT_EQ(d->peer_epoch, 1u);
  EXPECT_EQ(d->peer_counter, 6u);
  EXPECT_EQ(d->last_seen.has_value(), true);
}

TEST_F(CompanionSession, FrameRefusalsInTheirOrder) {
  pair(phone);
  ASSERT_FALSE(begin_connection(*shared));
  PhoneSim stranger;
  // Gives the stranger the right install and a key of the proper length, so that the missing
  // pairing is what gets it refused, even after a notice that it is online.
  stranger.install = "inst";
  stranger.keys.key_to_desk = std::string(32, 'k');
  feed(wire_encode(PeerNotice{stranger.id, true}));
  EXPECT_EQ(refusal(stranger.request(1, "m", nullptr)), "not a paired device");

  // Seals a fresh frame each time and changes it afterwards. The new counter gets it past the
  // replay rule, so the refusal comes from the change itself.
  auto envelope = [&](auto change) {
    Envelope e = std::get<Envelope>(*wire_decode(phone.request(9, "m", nullptr)));
    change(e);
    return wire_encode(e);
  };
  EXPECT_EQ(refusal(envelope([](Envelope& e) { e.v = 2; })), "frame version 2 is not understood");
  EXPECT_EQ(refusal(envelope([](Envelope& e) { e.to = "other"; })), "frame did not authenticate");
  // A counter that is too high passes the replay rule, but it is part of the nonce and the
  // associated data, so the frame no longer authenticates.
  EXPECT_EQ(refusal(envelope([](Envelope& e) { e.ctr += 100; })), "frame did not authenticate");
  // Valid base64, 20 characters for 15 bytes, so decoding succeeds and authentication is the step
  // that fails.
  EXPECT_EQ(refusal(envelope([](Envelope& e) { e.ct = "AAAAAAAAAAAAAAAAAAAA"; })),
            "frame did not authenticate");
  EXPECT_EQ(refusal(envelope([](Envelope& e) {
              while (e.ct.back() == '=') e.ct.pop_back();
              // Leaves a length that is no multiple of four in either case: 24 characters ending
              // in "==" become 22, and 24 without padding become 23.
              if (e.ct.size() % 4 == 0) e.ct.pop_back();
            })),
            "frame ciphertext was not base64");
  // None of these moved the replay state: the phone's next frame still goes through.
  EXPECT_TRUE(accepted_request(phone.request(1, "m", nullptr)));
  // A replayed frame of version 2 is refused as replayed: the replay rule comes first.
  phone.counter = 0;
  EXPECT_EQ(refusal(envelope([](Envelope& e) { e.v = 2; })),
            "frame was replayed or arrived out of order");

  phone.counter = 6;
  // A phone's own answers and events are accepted and passed to no one; requests keep their
  // gaps (no id, no method, no params).
  EXPECT_TRUE(feed(phone.frame(CompanionMessage{"res", 1, {}, {}, {}})).empty());
  auto events = feed(phone.frame(CompanionMessage{"req", {}, {}, {}, {}}));
  ASSERT_EQ(events.size(), 1u);
  const auto& request = std::get<PhoneRequest>(events[0]);
  EXPECT_FALSE(request.id);
  EXPECT_EQ(request.method, "");
  EXPECT_TRUE(request.params.is_null());
  EXPECT_EQ(request.device, phone.id);

  // An unreadable plaintext is refused, but counts as accepted.
  Envelope junk = seal_with_key(phone.keys.key_to_desk, "inst", phone.id, phone.epoch,
                                phone.counter, CompanionMessage{"req", 1, {}, {}, {}});
  // "[1,2" is cut-off JSON sealed with the right key, nonce and associated data, so it
  // authenticates and fails only when it is parsed.
  junk.ct = base::base64_encode(
      aes_gcm_seal(phone.keys.key_to_desk, frame_nonce(junk.epoch, junk.ctr),
                   frame_associated_data(1, "inst", phone.id, junk.epoch, junk.ctr), "[1,2"));
  EXPECT_EQ(refusal(wire_encode(junk)).rfind("unreadable message: ", 0), 0u);
  EXPECT_EQ(refusal(wire_encode(junk)), "frame was replayed or arrived out of order");
}

TEST_F(CompanionSession, CountersAndEpochsOfSentFrames) {
  pair(phone);
  PhoneSim second;
  pair(second);
  CompanionMessage hello = CompanionMessage::event("x", 1);
  EXPECT_TRUE(frames_of(BroadcastCommand{hello}).empty());

  ASSERT_FALSE(begin_connection(*shared));
  auto a = frames_of(SendCommand{hello, phone.id});
  auto b = frames_of(SendCommand{hello, phone.id});
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0].epoch, 1u);
  EXPECT_EQ(b[0].epoch, 1u);
  EXPECT_EQ(b[0].ctr, a[0].ctr + 1);
  // Four bytes of epoch and eight of counter, both with the high byte first. The length is given
  // because the text contains zero bytes, which would otherwise end it at once.
  EXPECT_EQ(frame_nonce(1, 2), std::string("\0\0\0\1\0\0\0\0\0\0\0\2", 12));
  EXPECT_TRUE(phone.open(b[0]));

  feed(wire_encode(PeerNotice{second.id, true}));
  feed(wire_encode(PeerNotice{"not-paired", true}));
  // A broadcast needs a device to be both paired and online. The first phone is paired but was
  // never announced, and "not-paired" was announced but has no keys, so one frame remains. A
  // direct send, as above, does not wait for a notice.
  auto all = frames_of(BroadcastCommand{hello});
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].to, second.id);
  EXPECT_TRUE(second.open(all[0]));
  EXPECT_TRUE(frames_of(SendCommand{hello, "not-paired"}).empty());

  // A redial starts the next epoch at counter 0, and the raised epoch is on disk first.
  ASSERT_FALSE(begin_connection(*shared));
  auto c = frames_of(SendCommand{hello, phone.id});
  EXPECT_EQ(c[0].epoch, 2u);
  EXPECT_EQ(c[0].ctr, 0u);
  EXPECT_EQ(DeviceStore::load(store_path(), nullptr).find(phone.id)->epoch, 2u);
  // A restart never seals under an epoch it did not raise itself.
  restart();
  // The file says epoch 2, but the counters are gone, and counter 0 of that epoch was used just
  // above. Sealing now would repeat a nonce under the same key, so nothing goes out until a
  // connection raises the epoch to 3.
  EXPECT_TRUE(frames_of(SendCommand{hello, phone.id}).empty());
  ASSERT_FALSE(begin_connection(*shared));
  EXPECT_EQ(frames_of(SendCommand{hello, phone.id})[0].epoch, 3u);

  EXPECT_TRUE(forget_device(*shared, phone.id));
  EXPECT_TRUE(frames_of(SendCommand{hello, phone.id}).empty());
  feed(wire_encode(PeerNotice{"only-online", true}));
  EXPECT_FALSE(forget_device(*shared, "only-online"));
  EXPECT_TRUE(status_snapshot(*shared).online.empty());
}

TEST_F(CompanionSession, NoticesOfUnpairedDevicesAreIgnored) {
  pair(phone);
  ASSERT_FALSE(begin_connection(*shared));
  // Many different ids, because a relay can name as many as it likes and none of them may take up
  // room in the online list.
  for (int i = 0; i < 2000; ++i) {
    EXPECT_TRUE(feed(wire_encode(PeerNotice{"stranger-" + std::to_string(i), true})).empty());
  }
  EXPECT_TRUE(feed(wire_encode(PeerNotice{"stranger-1", false})).empty());
  EXPECT_TRUE(status_snapshot(*shared).online.empty());
  auto seen = feed(wire_encode(PeerNotice{phone.id, true}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<Peer>(seen[0]).device, phone.id);
  EXPECT_EQ(online_device_ids(*shared), std::vector<std::string>{phone.id});
}

TEST(CompanionRefusalGate, ReportsAFewPerWindowAndCountsTheRest) {
  RefusalGate gate;
  // Starts at a value the gate would not give here, so the zero checked below must have been
  // written by the gate.
  std::uint64_t held = 99;
  for (std::uint64_t i = 0; i < RefusalGate::kPerWindow; ++i) {
    EXPECT_TRUE(gate.admit(1000, &held));
    EXPECT_EQ(held, 0u);
  }
  // The times run from 1000 to 5999, all inside the window that the first report opened at 1000.
  for (int i = 0; i < 5000; ++i) EXPECT_FALSE(gate.admit(1000 + i % 9000, &held));
  // The first report of a new window carries the 5000 held back in the old one. The count is
  // handed over once, so the next report shows 0.
  EXPECT_TRUE(gate.admit(1000 + RefusalGate::kWindowMs, &held));
  EXPECT_EQ(held, 5000u);
  EXPECT_TRUE(gate.admit(1001 + RefusalGate::kWindowMs, &held));
  EXPECT_EQ(held, 0u);
}

TEST_F(CompanionSession, DevicesAtTheTopOfEpochOrCounterAreSealedForNoMore) {
  pair(phone);
  CompanionMessage m = CompanionMessage::event("x", 1);
  // One step below the top, connecting still succeeds but this device gets no frames. The second
  // connection shows that the epoch does not wrap round to low values, where nonces would repeat.
  shared->store.find(phone.id)->epoch = kTopEpoch - 1;
  ASSERT_FALSE(begin_connection(*shared));
  EXPECT_TRUE(frames_of(SendCommand{m, phone.id}).empty());
  ASSERT_FALSE(begin_connection(*shared));
  EXPECT_TRUE(frames_of(SendCommand{m, phone.id}).empty());

  shared->store.find(phone.id)->epoch = 7;
  ASSERT_FALSE(begin_connection(*shared));
  // Room for one last frame. After it the device is sealed for no more, as a wrapped counter would
  // repeat a nonce within the epoch.
  shared->send[phone.id].next = kTopCounter - 1;
  EXPECT_EQ(frames_of(SendCommand{m, phone.id}).size(), 1u);
  EXPECT_TRUE(frames_of(SendCommand{m, phone.id}).empty());

  // Pairing again gives new keys and starts over.
  pair(phone);
  EXPECT_EQ(frames_of(SendCommand{m, phone.id}).size(), 1u);
}

TEST_F(CompanionSession, UnreadableKeysSealNothingAndRefuseFrames) {
  pair(phone);
  ASSERT_FALSE(begin_connection(*shared));
  // Damages the key for incoming frames alone, yet sending must stop as well.
  shared->store.find(phone.id)->key_to_desk = std::string(63, 'a');
  EXPECT_TRUE(frames_of(SendCommand{CompanionMessage::event("x", 1), phone.id}).empty());
  // A frame that could not be sealed uses up no counter.
  EXPECT_EQ(shared->send[phone.id].next, 0u);
  EXPECT_EQ(refusal(phone.request(1, "m", nullptr)),
            "stored keys are unreadable; re-pair this device");
}

TEST_F(CompanionSession, FailedSavesStopConnectionsAndAcceptance) {
  pair(phone);
  ASSERT_FALSE(begin_connection(*shared));
  std::string request = phone.request(1, "m", nullptr);

  // The device file's place becomes a folder: no write can land.
  std::filesystem::rename(store_path(), tree.path() / "saved.json");
  std::filesystem::create_directory(store_path());
  EXPECT_NE(refusal(request).find("not accepted"), std::string::npos);
  // The position moved in memory although the save failed, so a second try within the same run is
  // refused as a replay.
  EXPECT_EQ(refusal(request), "frame was replayed or arrived out of order");

  end_connection(*shared, std::nullopt);
  std::uint32_t epoch = shared->store.find(phone.id)->epoch;
  EXPECT_TRUE(begin_connection(*shared));
  RelayStatus status = status_snapshot(*shared);
  EXPECT_FALSE(status.connected);
  EXPECT_TRUE(frames_of(SendCommand{CompanionMessage::event("x", 1), phone.id}).empty());
  EXPECT_TRUE(begin_connection(*shared));
  // Both failed attempts raised the epoch in memory, for example from 1 to 3, so an epoch that may
  // have been tried is not used again.
  EXPECT_EQ(shared->store.find(phone.id)->epoch, epoch + 2);

  // Once the file can be written again, the frame that was never acted on is taken once.
  std::filesystem::remove(store_path());
  std::filesystem::rename(tree.path() / "saved.json", store_path());
  restart();
  ASSERT_FALSE(begin_connection(*shared));
  EXPECT_TRUE(accepted_request(request));
  EXPECT_EQ(refusal(request), "frame was replayed or arrived out of order");
}

TEST_F(CompanionSession, StatusShowsPairingAndConfirmOutcomes) {
  EXPECT_FALSE(status_snapshot(*shared).pairing);
  PairingOffer offer = pair_begin(*shared);
  auto waiting = status_snapshot(*shared).pairing;
  ASSERT_TRUE(waiting);
  EXPECT_FALSE(waiting->answered);
  EXPECT_EQ(waiting->sas, "");
  // Confirming before the phone has answered adds no device, but it does end the pairing, so a new
  // offer is needed below.
  EXPECT_FALSE(pair_confirm(*shared, true, 1).had_answer);
  EXPECT_FALSE(status_snapshot(*shared).pairing);

  offer = pair_begin(*shared);
  feed(wire_encode(phone.answer(offer, "Name\n")));
  auto answered = status_snapshot(*shared).pairing;
  EXPECT_TRUE(answered->answered);
  // The name is shown just as the phone sent it, line break included, so whoever displays it has
  // to expect control characters.
  EXPECT_EQ(answered->name, "Name\n");
  ConfirmOutcome declined = pair_confirm(*shared, false, 1);
  EXPECT_TRUE(declined.had_answer);
  EXPECT_FALSE(declined.device);
  EXPECT_EQ(shared->store.size(), 0u);
}

}  // namespace
}  // namespace qor::companion
