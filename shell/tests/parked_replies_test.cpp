#include "core/parked_replies.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qor::shell {
namespace {

TEST(ParkedReplies, EachAnswerIsHandedOutOnceUnderItsOwnName) {
  ParkedReplies parked;
  std::string first = parked.park("[1]");
  std::string second = parked.park("[2]");
  EXPECT_NE(first, second);
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(parked.take(second), "[2]");
  EXPECT_EQ(parked.take(second), std::nullopt);
  EXPECT_EQ(parked.take("unknown"), std::nullopt);
  EXPECT_EQ(parked.take(""), std::nullopt);
  EXPECT_EQ(parked.take(first), "[1]");
  EXPECT_EQ(parked.size(), 0u);
}

TEST(ParkedReplies, AnswersNobodyFetchesAreDroppedOldestFirst) {
  ParkedReplies parked;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < ParkedReplies::kHeld + 2; ++i) {
    names.push_back(parked.park(std::to_string(i)));
  }
  EXPECT_EQ(parked.size(), ParkedReplies::kHeld);
  EXPECT_EQ(parked.take(names[0]), std::nullopt);
  EXPECT_EQ(parked.take(names[1]), std::nullopt);
  EXPECT_EQ(parked.take(names[2]), "2");
  EXPECT_EQ(parked.take(names.back()), std::to_string(ParkedReplies::kHeld + 1));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

}  // namespace
}  // namespace qor::shell
