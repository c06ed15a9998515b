/*
 * Checks how an adapter's event name and body become the page's event name and payload. A helper
 * converts one event for session s1, checks the page name and hands back the payload, which is
 * compared as whole JSON, so a missing or an extra key fails too.
 */
#include "qor/dap/events.h"

#include <gtest/gtest.h>

namespace qor::dap {
namespace {

// A null body_text becomes a JSON null, the case of an event sent without a body. If the event has
// no page form, the failure is recorded and a null payload returned, so the empty result is not
// read.
nlohmann::json payload_of(std::string_view event, const char* body_text, const char* page) {
  nlohmann::json body = body_text ? nlohmann::json::parse(body_text) : nlohmann::json();
  auto out = dap_page_event("s1", event, body);
  EXPECT_TRUE(out) << event;
  if (!out) return nullptr;
  EXPECT_EQ(out->name, page);
  return out->payload;
}

TEST(DapEvents, EventTable) {
  // Fields the page does not know, such as x, are dropped, and known ones that are absent become
  // null.
  EXPECT_EQ(payload_of("stopped", R"({"reason":"breakpoint","threadId":1,"x":2})", "dap:stopped"),
            nlohmann::json::parse(R"({"sessionId":"s1","reason":"breakpoint","threadId":1,)"
                                  R"("allThreadsStopped":null,"description":null})"));
  EXPECT_EQ(payload_of("initialized", nullptr, "dap:initialized"),
            nlohmann::json::parse(R"({"sessionId":"s1"})"));
  EXPECT_EQ(payload_of("continued", R"({"threadId":4})", "dap:continued"),
            nlohmann::json::parse(R"({"sessionId":"s1","threadId":4})"));
  EXPECT_EQ(payload_of("output", R"({"category":"stdout","output":"hi\n"})", "dap:output"),
            nlohmann::json::parse(R"({"sessionId":"s1","category":"stdout","output":"hi\n"})"));
  EXPECT_EQ(payload_of("breakpoint", R"({"breakpoint":{"id":1}})", "dap:breakpoints"),
            nlohmann::json::parse(R"({"sessionId":"s1","breakpoint":{"id":1}})"));
  // Both exited and terminated become dap:terminated; the first brings the code 3, the second an
  // exitCode of null.
  EXPECT_EQ(payload_of("exited", R"({"exitCode":3})", "dap:terminated"),
            nlohmann::json::parse(R"({"sessionId":"s1","exitCode":3})"));
  EXPECT_EQ(payload_of("terminated", nullptr, "dap:terminated"),
            nlohmann::json::parse(R"({"sessionId":"s1","exitCode":null})"));
  // A body that is not an object reads as one without fields.
  EXPECT_EQ(payload_of("output", "[1]", "dap:output"),
            nlohmann::json::parse(R"({"sessionId":"s1","category":null,"output":null})"));
  EXPECT_FALSE(dap_page_event("s1", "Stopped", nullptr));
  EXPECT_FALSE(dap_page_event("s1", "process", nullptr));
  // Here the exitCode key is absent rather than null, which lets a listener tell the reader's end
  // from the adapter's terminated event.
  EXPECT_EQ(dap_reader_ended_event("s1").payload, nlohmann::json::parse(R"({"sessionId":"s1"})"));
}

}  // namespace
}  // namespace qor::dap
