/*
 * Checks that desk_launch answers the launch record last set on the desk state, a missing
 * workspace included.
 */
#include <nlohmann/json.hpp>

#include "states/desk_state.h"
#include "store_command_fixture.h"

namespace qor::shell {
namespace {

using DeskLaunchTest = StoreCommandTest;

TEST_F(DeskLaunchTest, AnswersTheLaunchRecord) {
  DeskState& desk = app.states.emplace<DeskState>();
  desk.set_launch({"w-1", "/srv/App", true, false});
  Answer answer = call("desk_launch");
  ASSERT_TRUE(answer.ok);
  // Objects in nlohmann::json keep their keys sorted, so the dumped text starts with "first"
  // whatever order the command fills them in.
  EXPECT_EQ(answer.value.dump(),
            R"({"first":true,"newWindow":false,"window":"w-1","workspace":"/srv/App"})");
  desk.set_launch({"w-2", std::nullopt, false, true});
  EXPECT_EQ(
      call("desk_launch").value,
      nlohmann::json(
          {{"window", "w-2"}, {"first", false}, {"workspace", nullptr}, {"newWindow", true}}));
}

}  // namespace
}  // namespace qor::shell
