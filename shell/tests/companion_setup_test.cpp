/*
 * Checks when a host window starts its companion: at setup unless the window runs in safe mode,
 * and on a host takeover even then. Host prepares settings with the companion on and fills the two
 * entry points, the setup seam and the desk peers' companion_start, which the tests call directly.
 * Whether a companion runs is read from the handle in CompanionState.
 */
#include <gtest/gtest.h>

#include "companion/companion_service.h"
#include "core/setup.h"
#include "desk/desk.h"
#include "desk/desk_host.h"
#include "settings/settings_state.h"
#include "states/companion_state.h"

namespace qor::shell {
namespace {

// A host window whose settings have the companion on, started with `args`.
struct Host {
  explicit Host(std::vector<std::string> args) {
    app.args = std::move(args);
    app.states.emplace<SettingsState>().change([](Settings& s) {
      s.companion_enabled = true;
      // The tests check only that the companion was started, so nothing has to listen at this
      // address.
      s.companion_relay = "ws://127.0.0.1:9/companion";
    });
    app.states.emplace<CompanionState>();
    app.states.emplace<DeskState>();
    desk_state(app).set_host(std::make_shared<DeskHost>(base::UniqueFd()));
    companion_fill_seams(app, seams);
  }
  // Takes the handle out, asks the companion to stop and waits for its thread, so that nothing
  // still uses the App when it is destroyed. In a test that started nothing, both steps are
  // skipped.
  ~Host() {
    if (auto handle = app.states.find<CompanionState>()->take()) {
      handle->commands.send(companion::StopCommand{});
    }
    if (auto last = app.states.find<CompanionState>()->last_thread()) last->wait();
  }
  App app;
  SetupSeams seams;
};

TEST(CompanionSetup, SafeModeStartsNoCompanionAtSetupButAHostTakeoverDoes) {
  Host safe({"qor_shell", "--safe"});
  // The result is false in a normal start too, so only the handle tells whether the companion was
  // started.
  EXPECT_FALSE(safe.seams.start_companion(safe.app));
  EXPECT_FALSE(safe.app.states.find<CompanionState>()->handle());
  // The takeover does not consult the start mode.
  EXPECT_FALSE(desk_state(safe.app).peers.companion_start(safe.app));
  EXPECT_TRUE(safe.app.states.find<CompanionState>()->handle());
}

TEST(CompanionSetup, ANormalStartRunsItAndUnknownOpsAreRefused) {
  Host normal({"qor_shell"});
  EXPECT_FALSE(normal.seams.start_companion(normal.app));
  EXPECT_TRUE(normal.app.states.find<CompanionState>()->handle());
  // An unknown name comes back as an error in the reply and is not thrown.
  auto reply = companion_handle(normal.app, "explode", nullptr);
  EXPECT_EQ(reply.error, "unknown companion command: explode");
}

}  // namespace
}  // namespace qor::shell
