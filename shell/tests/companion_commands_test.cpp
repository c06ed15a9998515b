/*
 * Plays a desk window, a relay and a phone against the companion commands, with the relay and the
 * phone simulated in the test. Commands go in through HostWindow, frames come out at the
 * RelayStandIn, and next_for opens them with the phone's keys. The long test is one ordered story:
 * enable, pair, answer a request, push, revoke, disable. Each step needs the state left by the one
 * before, and relay frames are taken in the order they arrive, so leaving one unread shifts the
 * later checks.
 */
#include <gtest/gtest.h>

#include <thread>

#include "command_call.h"
#include "companion/companion_service.h"
#include "core/app_identity.h"
#include "core/setup.h"
#include "desk/desk.h"
#include "desk/desk_host.h"
#include "phone_sim.h"
#include "qor/base/app_data.h"
#include "qor/base/file_lock.h"
#include "relay_standin.h"
#include "settings/settings_state.h"
#include "states/companion_state.h"

namespace qor::shell {
namespace {

using namespace std::chrono_literals;
using companion::testing::PhoneSim;
using companion::testing::RelayStandIn;
using nlohmann::json;

// A desk host window without a page, its companion relay set to `relay`.
struct HostWindow {
  // The settings are in place before any command runs, since enabling reads the relay from them.
  // The window is marked ready and made the host by hand, as no page or other process does it
  // here.
  explicit HostWindow(const std::string& relay) {
    app.states.emplace<SettingsState>().change([&](Settings& s) { s.companion_relay = relay; });
    app.states.emplace<CompanionState>();
    app.states.emplace<DeskState>().update_entry([](DeskWindowInfo& own) { own.ready = true; });
    desk_state(app).set_host(std::make_shared<DeskHost>(base::UniqueFd()));
    SetupSeams seams;
    companion_fill_seams(app, seams);
  }
  // The order matters: the companion is told to stop, then its thread is waited for, and only then
  // may the App be destroyed. If the companion was never enabled there is no thread to wait for.
  ~HostWindow() {
    call("companion_disable");
    if (auto last = app.states.find<CompanionState>()->last_thread()) last->wait();
    drain_shared_runtime();  // the disable's settings spread holds the App
  }
  CommandResult call(const std::string& command, json args = json::object()) {
    return parsed_answer(call_and_wait(app, command, std::move(args)));
  }
  // Polls the status until `ready` holds for it.
  json status_when(const std::function<bool(const json&)>& ready) {
    for (int i = 0; i < 200; ++i) {
      json status = call("companion_status").value;
      if (ready(status)) return status;
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "the status never became ready";
    return nullptr;
  }
  App app;
};

// The next frame the relay got, opened by `phone`.
std::optional<companion::CompanionMessage> next_for(RelayStandIn& relay, const PhoneSim& phone) {
  auto text = relay.next_text();
  if (!text) return std::nullopt;
  auto wire = companion::wire_decode(*text);
  if (!wire || !std::holds_alternative<companion::Envelope>(*wire)) return std::nullopt;
  return phone.open(std::get<companion::Envelope>(*wire));
}

TEST(CompanionCommands, OffAndUnconfigured) {
  // A relay of blanks only counts as not configured, so enabling is refused below. The status,
  // device list, revoke and disable still answer normally while the companion is off.
  HostWindow window("   ");
  EXPECT_EQ(window.call("companion_status").value, companion_stopped_status());
  EXPECT_EQ(window.call("companion_devices").value, json::array());
  EXPECT_EQ(window.call("companion_revoke", {{"device", "x"}}).value, false);
  // The value alone is checked here: it is a sentence, not an offer.
  EXPECT_EQ(window.call("companion_pair_begin").value, "turn the companion on first");
  EXPECT_EQ(window.call("companion_pair_confirm", {{"accept", true}}).value, nullptr);
  EXPECT_EQ(window.call("companion_disable").value, nullptr);
  auto enable = window.call("companion_enable");
  EXPECT_FALSE(enable.ok);
  EXPECT_EQ(enable.value, "no relay is configured");
  EXPECT_FALSE(window.call("companion_pair_confirm").ok);  // accept is required
  // No device: every phone for a push; a request from nowhere has no one to answer.
  EXPECT_EQ(window
                .call("companion_push",
                      {{"method", "project.changed"}, {"payload", nullptr}, {"device", nullptr}})
                .value,
            nullptr);
  EXPECT_EQ(window
                .call("companion_respond",
                      {{"device", nullptr}, {"id", 1}, {"result", nullptr}, {"error", nullptr}})
                .value,
            nullptr);
}

TEST(CompanionCommands, PairAnswerAndRevokeThroughTheRelay) {
  RelayStandIn relay;
  HostWindow window(relay.url());

  // Two enables at once start one relay client.
  auto first = call_async(window.app, "companion_enable", json::object());
  auto second = call_async(window.app, "companion_enable", json::object());
  auto a = parsed_answer(wait_answer(first, "first enable"));
  auto b = parsed_answer(wait_answer(second, "second enable"));
  ASSERT_TRUE(a.ok) << a.value;
  ASSERT_TRUE(b.ok) << b.value;
  EXPECT_EQ(a.value["enabled"], true);
  // Both calls report the same install, as they share one client.
  EXPECT_EQ(a.value["install"], b.value["install"]);
  ASSERT_TRUE(relay.wait_connections(1));
  // The first frame on a new connection is the desk's hello, and it has to be taken off before
  // pairing frames are read.
  auto hello = companion::wire_decode(*relay.next_text());
  ASSERT_TRUE(hello);
  EXPECT_EQ(std::get<companion::DeskHello>(*hello).install, a.value["install"]);
  // Waiting for the connected state first makes the count below meaningful, because the enable
  // calls can answer before the link is up.
  window.status_when([](const json& s) { return s["connected"] == true; });
  EXPECT_EQ(relay.connections(), 1);
  EXPECT_TRUE(window.app.states.find<SettingsState>()->clone().companion_enabled);

  // Another window cannot run a second relay client on the same device file.
  {
    // The companion of this same process holds the lock, and a second attempt is still refused.
    // The attempt is confined to this block, so its result does not live on into the later steps.
    auto lock = base::try_lock_file(base::app_data_dir(kAppIdentifier) / "companion-devices.lock");
    EXPECT_EQ(lock.outcome, base::FileLock::Outcome::kHeldElsewhere);
  }

  // Pairing with the code the phone computed.
  // The page draws the QR code from the answer's text, so its keys keep the offer's order.
  auto begun = call_and_wait(window.app, "companion_pair_begin", json::object());
  ASSERT_TRUE(begun && begun->ok);
  EXPECT_TRUE(begun->text.starts_with(R"({"v":1,"install":")")) << begun->text;
  json offer = json::parse(begun->text);
  EXPECT_EQ(begun->text.find("\"pk\"") < begun->text.find("\"ots\""), true);
  EXPECT_EQ(begun->text.find("\"ots\"") < begun->text.find("\"relay\""), true);
  PhoneSim phone;
  // The phone answers with the four values of the offer. The desk then shows the answer in its
  // status, and the device is added only once the page confirms it.
  relay.send(companion::wire_encode(
      phone.answer({offer["install"], offer["pk"], offer["ots"], offer["relay"]}, "Phone\nname")));
  json status = window.status_when(
      [](const json& s) { return s["pairing"].is_object() && s["pairing"]["answered"] == true; });
  // Each side works the code out for itself, so equal codes show that both arrived at the same
  // result.
  EXPECT_EQ(status["pairing"]["sas"], phone.keys.sas);
  json device = window.call("companion_pair_confirm", {{"accept", true}}).value;
  EXPECT_EQ(device["id"], phone.id);
  // The line break is removed from the phone's name, not replaced: "Phone\nname" becomes
  // "Phonename".
  EXPECT_EQ(device["name"], "Phonename");
  // The page gets the device's id and name but not its key.
  EXPECT_FALSE(device.contains("keyToPhone"));
  // Confirming sends pair.ok to the phone. It is read here so that the next frame is the answer to
  // the request.
  auto ok = next_for(relay, phone);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->method, "pair.ok");

  // A request reaches this window's page; the page's answer goes back sealed, completed with
  // the host's window fields.
  std::string hello_request = phone.request(4, "desk.hello", json::object());
  relay.send(hello_request);
  // With no page there is nothing to signal that the request has arrived, so the test allows it
  // some time and then answers in the page's place.
  std::this_thread::sleep_for(200ms);
  window.call(
      "companion_respond",
      {{"device", phone.id}, {"id", 4}, {"result", {{"protocol", 1}, {"features", {"x"}}}}});
  auto answer = next_for(relay, phone);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, "res");
  EXPECT_EQ(answer->id, 4u);
  EXPECT_EQ((*answer->payload)["protocol"], 1);
  EXPECT_TRUE(answer->payload->contains("window"));
  // The page sent only "x". The host added "windows" to the list, and the window field checked
  // above.
  EXPECT_EQ((*answer->payload)["features"], json({"x", "windows"}));

  // A push needs no request first. It names a device, so it goes to this phone.
  window.call("companion_push",
              {{"method", "agent.status"}, {"payload", {{"a", 1}}}, {"device", phone.id}});
  auto pushed = next_for(relay, phone);
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->method, "agent.status");

  EXPECT_EQ(window.call("companion_devices").value.size(), 1u);
  EXPECT_EQ(window.call("companion_revoke", {{"device", phone.id}}).value, true);
  // The first revoke removed the device, so the second finds nothing and answers false.
  EXPECT_EQ(window.call("companion_revoke", {{"device", phone.id}}).value, false);

  // Off: the thread ends and lets go of the device file.
  EXPECT_EQ(window.call("companion_disable").value, nullptr);
  // The disable may answer while the thread is still ending, so the lock is tried only after the
  // thread is done.
  window.app.states.find<CompanionState>()->last_thread()->wait();
  EXPECT_EQ(window.call("companion_status").value, companion_stopped_status());
  EXPECT_FALSE(window.app.states.find<SettingsState>()->clone().companion_enabled);
  auto lock = base::try_lock_file(base::app_data_dir(kAppIdentifier) / "companion-devices.lock");
  // Taking the lock now succeeds, which shows that the companion released it.
  EXPECT_EQ(lock.outcome, base::FileLock::Outcome::kLocked);
}

}  // namespace
}  // namespace qor::shell
