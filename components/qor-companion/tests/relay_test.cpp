#include "qor/companion/relay.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "phone_sim.h"
#include "qor/base/file_lock.h"
#include "qor/testing/temp_tree.h"
#include "relay_standin.h"

namespace qor::companion {
namespace {

using namespace std::chrono_literals;
using qor::testing::TempTree;
using testing::PhoneSim;
using testing::RelayStandIn;

// The events a relay thread reported, waited for by kind.
class EventLog {
 public:
  // The returned function keeps a plain pointer to this log, so the log has to outlive any thread
  // that may still call it.
  RelayEventSink sink() {
    return [this](const RelayEvent& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
      cv_.notify_all();
    };
  }
  // The next event of kind T (earlier ones of other kinds are passed over).
  template <class T>
  std::optional<T> next(std::chrono::milliseconds wait = 10s) {
    std::unique_lock lock(mutex_);
    std::optional<T> found;
    // The condition is tested before the first wait, so an event already queued is returned at
    // once. Testing it also consumes the queue: events of other kinds are gone for later calls,
    // even when the wait runs out and the result is empty. Tests therefore have to ask for events
    // in the order they occur.
    cv_.wait_for(lock, wait, [&] {
      while (!events_.empty()) {
        RelayEvent e = std::move(events_.front());
        events_.pop_front();
        if (auto* t = std::get_if<T>(&e)) {
          found = std::move(*t);
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<RelayEvent> events_;
};

// One event log and one folder serve all the threads a test starts, so an event left unread by one
// thread can be met while waiting on the next.
class CompanionRelay : public ::testing::Test {
 protected:
  RelayConfig config_for(const std::string& relay) {
    RelayConfig config;
    config.relay = relay;
    config.install = "inst";
    config.token = "secret-token";
    // The limits are fractions of a second so that timeouts happen within a test. The keep-alive
    // of 100 ms must stay below the idle limit of 300 ms, or a healthy link would count as silent
    // before a ping could be answered.
    config.timings.dial_timeout = 400ms;
    config.timings.first_backoff = 50ms;
    config.timings.backoff_ceiling = 200ms;
    config.timings.keepalive = 100ms;
    config.timings.idle_limit = 300ms;
    return config;
  }
  std::shared_ptr<RelayShared> make_shared_state(const std::string& relay) {
    return std::make_shared<RelayShared>(relay, "inst",
                                         DeviceStore::load(tree.path() / "devices.json", nullptr));
  }
  RelayThread start(RelayConfig config, std::shared_ptr<RelayShared> shared) {
    // Stands for the lock a running desk holds. It is free again only when an earlier thread has
    // ended, so a second start without a stop fails on the next line.
    auto lock = base::try_lock_file(tree.path() / "devices.lock");
    EXPECT_EQ(lock.outcome, base::FileLock::Outcome::kLocked);
    auto thread =
        start_relay_thread(std::move(config), std::move(shared), events.sink(), std::move(lock.fd));
    EXPECT_TRUE(thread) << thread.error();
    return thread.value();
  }
  // Waits with no time limit, so the lock and the device file are free on return, but a thread
  // that ignores the stop hangs the test here.
  void stop(RelayThread& thread) {
    thread.commands.send(StopCommand{});
    thread.finished->wait();
  }
  // Whether the thread ends; a thread that has not ended after ten seconds never will.
  static bool ends(RelayFinish& finished) {
    for (int i = 0; i < 1000 && !finished.done(); ++i) std::this_thread::sleep_for(10ms);
    return finished.done();
  }
  // Pairs `phone` directly in the state, as a confirmed pairing would.
  void pair(RelayShared& shared, PhoneSim& phone) {
    // No relay thread runs yet when the tests call this, so the state is changed directly and no
    // event sink is needed. A failed assertion leaves this helper alone; the test body goes on.
    PairingOffer offer = pair_begin(shared);
    on_relay_text(wire_encode(phone.answer(offer)), shared, nullptr);
    ASSERT_TRUE(pair_confirm(shared, true, 1).device);
  }

  TempTree tree;
  EventLog events;
};

TEST_F(CompanionRelay, GreetsSendsAndHandsOnRequests) {
  RelayStandIn relay;
  auto shared = make_shared_state(relay.url());
  PhoneSim phone;
  pair(*shared, phone);
  // The extra slashes must not reach the request path, which is expected below as plain
  // /companion/desk.
  RelayThread thread = start(config_for(relay.url() + "//"), shared);
  ASSERT_TRUE(events.next<Connected>());
  EXPECT_EQ(relay.next_text(), R"({"t":"desk","install":"inst","token":"secret-token"})");
  std::string request = relay.last_request();
  EXPECT_EQ(request.rfind("GET /companion/desk HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_EQ(request.find("User-Agent"), std::string::npos) << request;
  EXPECT_TRUE(status_snapshot(*shared).connected);
  // Read back from the file rather than from memory: connecting raised the epoch from 0 to 1, and
  // this shows that the raise was saved.
  EXPECT_EQ(DeviceStore::load(tree.path() / "devices.json", nullptr).find(phone.id)->epoch, 1u);

  relay.send("", /*binary=*/true);  // ignored, but heard
  relay.send(phone.request(5, "desk.hello", nullptr));
  auto asked = events.next<PhoneRequest>();
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->method, "desk.hello");
  EXPECT_EQ(asked->id, 5u);

  thread.commands.send(SendCommand{CompanionMessage::response(5, {{"protocol", 1}}), phone.id});
  auto sent = relay.next_text();
  ASSERT_TRUE(sent);
  auto frame = std::get<Envelope>(*wire_decode(*sent));
  EXPECT_EQ(frame.epoch, 1u);
  auto answer = phone.open(frame);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer->payload)["protocol"], 1);

  stop(thread);
  auto off = events.next<Disconnected>();
  ASSERT_TRUE(off);
  EXPECT_EQ(off->reason, "turned off");
  EXPECT_FALSE(status_snapshot(*shared).connected);
  // A stop that was asked for is reported as a disconnection but is not kept as an error.
  EXPECT_FALSE(status_snapshot(*shared).last_error);
  // The lock went with the thread.
  EXPECT_EQ(base::try_lock_file(tree.path() / "devices.lock").outcome,
            base::FileLock::Outcome::kLocked);
}

TEST_F(CompanionRelay, ARedialRaisesTheEpochAndAReplayedRequestIsRefused) {
  RelayStandIn relay;
  auto shared = make_shared_state(relay.url());
  PhoneSim phone;
  pair(*shared, phone);
  RelayThread thread = start(config_for(relay.url()), shared);
  ASSERT_TRUE(events.next<Connected>());
  // Kept as text so that the very same sealed frame can be sent on both connections.
  std::string prompt = phone.request(1, "agent.prompt", {{"text", "run it"}});
  relay.send(prompt);
  ASSERT_TRUE(events.next<PhoneRequest>());

  // The relay drops the link; the desk dials again and the relay replays the request.
  relay.close_newest();
  auto lost = events.next<Disconnected>();
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->reason, "the relay closed the connection");
  ASSERT_TRUE(relay.wait_connections(2));
  ASSERT_TRUE(events.next<Connected>());
  relay.send(prompt);
  auto refused = events.next<Refused>();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->reason, "frame was replayed or arrived out of order");
  // One raise for each of the two connections. The desk's own epoch moves on, yet the phone's last
  // accepted position stays, which is why the old frame was refused.
  EXPECT_EQ(shared->store.find(phone.id)->epoch, 2u);
  stop(thread);
}

TEST_F(CompanionRelay, ClosedLinksAreDialledAgain) {
  RelayStandIn relay;
  relay.set_mode(RelayStandIn::Mode::close_after_hello);
  auto shared = make_shared_state(relay.url());
  RelayThread thread = start(config_for(relay.url()), shared);
  auto lost = events.next<Disconnected>();
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->reason, "the relay closed the connection");
  ASSERT_TRUE(relay.wait_connections(2));
  stop(thread);
}

TEST_F(CompanionRelay, SilentRelaysTimeOut) {
  {
    RelayStandIn relay;
    relay.set_mode(RelayStandIn::Mode::stall_handshake);
    RelayThread thread = start(config_for(relay.url()), make_shared_state(relay.url()));
    auto lost = events.next<Disconnected>();
    ASSERT_TRUE(lost);
    // The dial limit is 400 ms and the message gives whole seconds, hence 0s.
    EXPECT_EQ(lost->reason, "the relay did not answer within 0s");
    stop(thread);
  }
  {
    RelayStandIn relay;
    relay.set_mode(RelayStandIn::Mode::deaf);
    auto shared = make_shared_state(relay.url());
    RelayThread thread = start(config_for(relay.url()), shared);
    // Waiting for this first also passes over any disconnection the stalled thread above reported
    // after the one that was read.
    ASSERT_TRUE(events.next<Connected>());
    auto lost = events.next<Disconnected>();
    ASSERT_TRUE(lost);
    // The number of seconds between the two fixed parts depends on timing, so it is left out of
    // the comparison.
    EXPECT_EQ(lost->reason.rfind("nothing from the relay for ", 0), 0u) << lost->reason;
    EXPECT_TRUE(lost->reason.ends_with("s; reconnecting"));
    EXPECT_EQ(status_snapshot(*shared).last_error, lost->reason);
    stop(thread);
  }
}

TEST_F(CompanionRelay, AnsweredPingsKeepTheSessionOpen) {
  RelayStandIn relay;
  RelayThread thread = start(config_for(relay.url()), make_shared_state(relay.url()));
  ASSERT_TRUE(events.next<Connected>());
  // With a ping each 100 ms and a limit of 300 ms, unanswered pings would have ended the link well
  // inside these 800 ms. The connection count then rules out a redial.
  EXPECT_FALSE(events.next<Disconnected>(800ms));  // well past the idle limit
  EXPECT_EQ(relay.connections(), 1);
  stop(thread);
}

// A stop ends the task whatever the connection is doing at that moment: dialling a relay that
// does not answer, in session with the keep-alive ticking at every turn of the loop, or waiting
// out a back-off. Each is tried many times, as the stop lands at a different point each time.
TEST_F(CompanionRelay, AStopEndsTheTaskAtEveryStage) {
  enum class Stage { dialling, in_session, backing_off };
  for (Stage stage : {Stage::dialling, Stage::in_session, Stage::backing_off}) {
    RelayStandIn relay;
    if (stage == Stage::dialling) relay.set_mode(RelayStandIn::Mode::stall_handshake);
    if (stage == Stage::backing_off) relay.set_mode(RelayStandIn::Mode::close_after_hello);
    for (int round = 0; round < 20; ++round) {
      RelayConfig config = config_for(relay.url());
      // With limits of an hour, no timeout can end a wait and hide a stop that went unnoticed. The
      // keep-alive of 1 ms does the opposite and keeps the session loop busy, so that the stop
      // competes with it.
      config.timings.dial_timeout = 1h;
      config.timings.keepalive = 1ms;
      config.timings.idle_limit = 1h;
      config.timings.first_backoff = 1h;
      RelayThread thread = start(config, make_shared_state(relay.url()));
      switch (stage) {
        case Stage::dialling:
          ASSERT_TRUE(relay.wait_accepted(round + 1));
          break;
        case Stage::in_session:
          ASSERT_TRUE(events.next<Connected>());
          break;
        case Stage::backing_off:
          ASSERT_TRUE(events.next<Disconnected>());
          break;
      }
      thread.commands.send(StopCommand{});
      // Polls with a limit instead of waiting without end, so a stuck thread fails with its stage
      // and round named.
      ASSERT_TRUE(ends(*thread.finished))
          << "stage " << static_cast<int>(stage) << ", round " << round;
    }
  }
}

TEST_F(CompanionRelay, AddressesThatAreNotDialled) {
  // Each address breaks one rule: the first has an allowed scheme but is not local, the second is
  // local but has the wrong scheme.
  struct Case {
    std::string relay;
    std::string reason;
  } cases[] = {
      {"ws://relay.example.invalid/companion",
       "could not reach the relay: plain ws is allowed only to this computer"},
      {"http://127.0.0.1:1/companion",
       "could not reach the relay: the address must begin with wss:// or ws://"},
  };
  for (const auto& c : cases) {
    // No second try before the stop, whose report the next case would take for its own.
    RelayConfig config = config_for(c.relay);
    config.timings.first_backoff = 1h;
    RelayThread thread = start(config, make_shared_state(c.relay));
    auto lost = events.next<Disconnected>();
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->reason, c.reason);
    stop(thread);
  }
}

TEST_F(CompanionRelay, TlsIsCheckedAgainstTrustedRoots) {
  RelayStandIn relay(/*tls=*/true);
  // Without the run's own authority the certificate is not trusted.
  RelayThread untrusted = start(config_for(relay.url("localhost")), make_shared_state(""));
  auto lost = events.next<Disconnected>();
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->reason.rfind("could not reach the relay: ", 0), 0u);
  stop(untrusted);

  RelayConfig config = config_for(relay.url("localhost"));
  config.extra_ca_pem = relay.ca_pem();
  RelayThread thread = start(config, make_shared_state(""));
  ASSERT_TRUE(events.next<Connected>());
  EXPECT_EQ(relay.next_text(), R"({"t":"desk","install":"inst","token":"secret-token"})");
  stop(thread);

  // The certificate has to match when the relay is named by its IP address too, not just by host
  // name.
  config = config_for(relay.url("127.0.0.1"));
  config.extra_ca_pem = relay.ca_pem();
  thread = start(config, make_shared_state(""));
  ASSERT_TRUE(events.next<Connected>());
  stop(thread);
}

TEST_F(CompanionRelay, AFailedSaveAtTheStartGivesNoConnectionAndNoFrame) {
  RelayStandIn relay;
  // A plain file where the store's folder should be makes each save fail, while pairing still
  // gives a device that lives in memory.
  tree.write("blocked", "x");
  auto shared = std::make_shared<RelayShared>(
      relay.url(), "inst", DeviceStore::load(tree.path() / "blocked" / "devices.json", nullptr));
  PhoneSim phone;
  pair(*shared, phone);
  RelayThread thread = start(config_for(relay.url()), shared);
  auto lost = events.next<Disconnected>();
  ASSERT_TRUE(lost);
  // The raised epoch has to be saved before it is used, so the failed write ends the attempt
  // before the greeting is sent.
  EXPECT_EQ(lost->reason.rfind("could not write", 0), 0u) << lost->reason;
  EXPECT_FALSE(events.next<Connected>(100ms));
  EXPECT_FALSE(relay.next_text(100ms));
  stop(thread);
}

TEST_F(CompanionRelay, TheLastSenderGoneEndsTheTask) {
  RelayStandIn relay;
  RelayThread thread = start(config_for(relay.url()), make_shared_state(relay.url()));
  ASSERT_TRUE(events.next<Connected>());
  auto finished = thread.finished;
  // Overwriting the sender destroys the last one, and the thread must take that as a stop, or it
  // would run on with nobody able to command it.
  thread.commands = RelaySender();
  finished->wait();
  EXPECT_EQ(events.next<Disconnected>()->reason, "turned off");
}

}  // namespace
}  // namespace qor::companion
