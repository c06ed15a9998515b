/*
 * Checks that times become whole milliseconds since 1970, taken from a timespec, the system clock
 * and a file's modification time.
 */
#include "qor/base/time.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include "qor/testing/temp_tree.h"

namespace qor::base {
namespace {

TEST(Time, TimespecIsTruncatedToWholeMilliseconds) {
  // tv_nsec counts forward from tv_sec even before 1970: {-1, 500'000'000} gives -1000 + 500 =
  // -500, and {-1, 999'999} gives -1000 + 0.
  struct Case {
    time_t sec;
    long nsec;
    int64_t ms;
  } cases[] = {
      {0, 0, 0},
      {1, 999'999'999, 1999},
      {1'700'000'000, 123'456'789, 1'700'000'000'123},
      {-1, 500'000'000, -500},  // half a second before 1970
      {-1, 999'999, -1000},
  };
  for (const auto& c : cases) {
    struct timespec t {};
    t.tv_sec = c.sec;
    t.tv_nsec = c.nsec;
    EXPECT_EQ(timespec_to_ms(t), c.ms) << c.sec << "." << c.nsec;
  }
}

TEST(Time, NowAgreesWithTheSystemClock) {
  // time() gives whole seconds, so the clock readings must lie between the start of this second
  // and the end of the one read afterwards.
  int64_t before = static_cast<int64_t>(::time(nullptr)) * 1000;
  int64_t ms = unix_now_ms();
  uint64_t secs = unix_now_secs();
  int64_t after = (static_cast<int64_t>(::time(nullptr)) + 1) * 1000;
  EXPECT_GE(ms, before);
  EXPECT_LT(ms, after);
  EXPECT_GE(static_cast<int64_t>(secs) * 1000, before);
  EXPECT_LT(static_cast<int64_t>(secs) * 1000, after);
}

TEST(Time, FileModifiedTimeDropsSubMillisecondDigits) {
  qor::testing::TempTree tree;
  auto file = tree.write("f", "x");
  // The first entry is the access time and the second the modification time; they differ, so
  // reading the wrong one would show.
  struct timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 987'654'321}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(file_modified_ms(file), 1'600'000'000'987);
  EXPECT_EQ(file_modified_ms(tree.path() / "missing"), std::nullopt);
}

}  // namespace
}  // namespace qor::base
