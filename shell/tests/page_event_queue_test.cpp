#include "core/page_event_queue.h"

#include <gtest/gtest.h>

namespace qor::shell {
namespace {

using Clock = PageEventQueue::Clock;

TEST(PageEventQueue, EventsArrivingDuringAHandOverGoTogetherInOrder) {
  PageEventQueue queue("__deliver__");
  Clock::time_point t0 = Clock::now();
  EXPECT_EQ(queue.push("a", R"({"n":1})", t0),
            R"((d=>{if(d){d("a",{"n":1});}})(window.__deliver__);)");
  EXPECT_EQ(queue.push("b", "2", t0), std::nullopt);
  EXPECT_EQ(queue.push("c\"", "3", t0), std::nullopt);
  EXPECT_EQ(queue.delivered(t0), R"((d=>{if(d){d("b",2);d("c\"",3);}})(window.__deliver__);)");
  // Nothing waited during the second hand-over, so the next event goes at once.
  EXPECT_EQ(queue.delivered(t0), std::nullopt);
  EXPECT_EQ(queue.push("d", "4", t0), R"((d=>{if(d){d("d",4);}})(window.__deliver__);)");
}

TEST(PageEventQueue, AHandOverNeverReportedHoldsNothingBackPastItsLimit) {
  PageEventQueue queue("f");
  Clock::time_point t0 = Clock::now();
  ASSERT_TRUE(queue.push("a", "1", t0));
  EXPECT_EQ(queue.push("b", "2", t0 + PageEventQueue::kHandOverLimit / 2), std::nullopt);
  EXPECT_EQ(queue.push("c", "3", t0 + PageEventQueue::kHandOverLimit),
            R"((d=>{if(d){d("b",2);d("c",3);}})(window.f);)");
}

}  // namespace
}  // namespace qor::shell
