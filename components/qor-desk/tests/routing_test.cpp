/*
 * The tests cover the pure decisions behind message routing and the small records kept beside it.
 * plan_route turns a method and its parameters into a plan, complete_hello and push_payload adjust
 * JSON on its way through, and push_targets picks who receives a push. The remaining tests fix
 * exact frame and file texts and the order in which other windows are asked to close.
 */
#include "qor/desk/routing.h"

#include <gtest/gtest.h>

#include "qor/desk/records.h"

namespace qor::desk {
namespace {

using nlohmann::json;
using Kind = RoutePlan::Kind;

TEST(Routing, Plans) {
  // One call of plan_route and the plan expected from it; the fields after has_id mirror those of
  // RoutePlan.
  struct Case {
    const char* method;
    json params;
    bool has_id;
    Kind kind;
    std::optional<std::string> window;
    bool aware;
    bool hello;
    std::optional<std::string> conv;
  } cases[] = {
      {"agent.prompt", json::object(), true, Kind::route, std::nullopt, false, false, std::nullopt},
      {"agent.prompt", {{"w", "w2"}}, true, Kind::route, "w2", true, false, std::nullopt},
      {"agent.prompt",
       {{"w", 5}, {"windows", true}},
       true,
       Kind::route,
       std::nullopt,
       true,
       false,
       std::nullopt},
      {"agent.prompt",
       {{"windows", "yes"}},
       true,
       Kind::route,
       std::nullopt,
       false,
       false,
       std::nullopt},
      {"windows.list",
       {{"windows", true}},
       true,
       Kind::windows_list,
       std::nullopt,
       true,
       false,
       std::nullopt},
      {"desk.focus", {{"w", "w3"}, {"conv", "c1"}}, false, Kind::focus, "w3", true, false, "c1"},
      {"desk.hello", nullptr, true, Kind::route, std::nullopt, false, true, std::nullopt},
      {"desk.hello", nullptr, false, Kind::route, std::nullopt, false, false, std::nullopt},
      {"Desk.Hello", nullptr, true, Kind::route, std::nullopt, false, false, std::nullopt},
  };
  // A string "w" names the window and alone makes the caller window-aware. A numeric "w" is
  // ignored, and "windows" counts only as the boolean true, not as "yes". A hello is pending only
  // for the exact method name in a request that has an id.
  for (const Case& c : cases) {
    auto plan = plan_route(c.method, c.params, c.has_id);
    EXPECT_EQ(plan.kind, c.kind) << c.method << c.params;
    EXPECT_EQ(plan.window, c.window) << c.method << c.params;
    EXPECT_EQ(plan.window_aware, c.aware) << c.method << c.params;
    EXPECT_EQ(plan.pending_hello, c.hello) << c.method << c.params;
    EXPECT_EQ(plan.conversation, c.conv) << c.method << c.params;
  }
}

TEST(Routing, HelloCompletion) {
  WindowInfo w;
  w.id = "w1";
  auto done = complete_hello({{"features", {"agents"}}, {"protocol", 1}}, "w1", {w});
  EXPECT_EQ(done["window"], "w1");
  // "windows" is appended to the features already there. The two-string list becomes a JSON array,
  // since its elements are not key and value pairs.
  EXPECT_EQ(done["features"], json({"agents", "windows"}));
  EXPECT_EQ(done["windows"][0]["id"], "w1");
  // Without a features member none is created, and an answer that is not an object passes through
  // unchanged.
  EXPECT_FALSE(complete_hello({{"protocol", 1}}, "w1", {w}).contains("features"));
  EXPECT_EQ(complete_hello("plain", "w1", {w}), json("plain"));
}

TEST(Routing, PushFilter) {
  std::vector<std::string> status = {"phone1", "phone2", "hook:1"};
  std::set<std::string> aware = {"phone2"};
  using V = std::vector<std::string>;
  EXPECT_EQ(push_targets(std::nullopt, status, aware, true), status);
  // With the last argument false, phone1 drops out because it is not in the aware set, while
  // "hook:1" stays although it is not in that set either.
  EXPECT_EQ(push_targets(std::nullopt, status, aware, false), (V{"phone2", "hook:1"}));
  // Naming a single target does not get round the filter: phone1 is still left out unless the last
  // argument is true.
  EXPECT_EQ(push_targets("phone1", status, aware, false), V{});
  EXPECT_EQ(push_targets("phone1", status, aware, true), V{"phone1"});
  EXPECT_EQ(window_list_targets(status, aware), (V{"phone2", "hook:1"}));
  // The window id replaces a "w" the payload already carried; a payload that is not an object has
  // no place for it and stays as it is.
  EXPECT_EQ(push_payload({{"w", "x"}, {"a", 1}}, "w2")["w"], "w2");
  EXPECT_EQ(push_payload("text", "w2"), json("text"));
}

// nlohmann::json keeps object keys sorted, so the expected texts list them alphabetically and can
// be compared as strings.
TEST(Routing, HookFrames) {
  EXPECT_EQ(hook_frame_text(PeerMessage::response(4, {{"a", 1}})),
            R"({"id":4,"result":{"a":1},"t":"respond"})");
  EXPECT_EQ(hook_frame_text(PeerMessage::failure(4, "window-closed: x")),
            R"({"error":"window-closed: x","id":4,"t":"respond"})");
  EXPECT_EQ(hook_frame_text(PeerMessage::event("desk.windows", 1)),
            R"({"method":"desk.windows","payload":1,"t":"event"})");
  // A "res" message with no value in its second member gives no frame at all.
  EXPECT_EQ(hook_frame_text(PeerMessage{"res", std::nullopt, {}, {}, {}}), std::nullopt);
}

TEST(Records, ReopenFileAndByteOrderMarks) {
  EXPECT_EQ(reopen_file_text({"/a", "/b c"}), R"(["/a","/b c"])");
  EXPECT_EQ(parse_reopen_file(R"(["/a","/b"])"), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_TRUE(parse_reopen_file("{oops").empty());
  // One entry that is not a string discards the whole list, including the valid "/a".
  EXPECT_TRUE(parse_reopen_file(R"(["/a",1])").empty());
  // Repeated marks are all removed, not just the first.
  EXPECT_EQ(strip_byte_order_marks("\xEF\xBB\xBF\xEF\xBB\xBF{}"), "{}");
  EXPECT_EQ(strip_byte_order_marks("{}"), "{}");
}

TEST(Records, CloseOthersAsksTheJoinedWindowsFirstAndTheHostLast) {
  WindowInfo host, a, b;
  host.id = "wh";
  host.opened_at = 1;
  host.root = "/h";
  a.id = "wa";
  a.opened_at = 2;
  a.root = "/a";
  b.id = "wb";
  b.opened_at = 3;
  // The asker wb is left out. The host wh opened first yet is asked last, giving wa, wh, while the
  // roots keep the list's order: "/h", "/a".
  WindowList list{"wh", {host, a, b}};
  auto plan = plan_close_others(list, "wb");
  EXPECT_EQ(plan.ask, (std::vector<std::string>{"wa", "wh"}));
  EXPECT_EQ(plan.roots, (std::vector<std::string>{"/h", "/a"}));
  // A host that is the only window has nobody to ask and no folders to remember.
  auto alone = plan_close_others(WindowList{"wh", {host}}, "wh");
  EXPECT_TRUE(alone.ask.empty());
  EXPECT_TRUE(alone.roots.empty());
}

}  // namespace
}  // namespace qor::desk
