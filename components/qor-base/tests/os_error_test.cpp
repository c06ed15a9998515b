/*
 * Checks that an errno value becomes its message and number, with an optional context put in
 * front.
 */
#include "qor/base/os_error.h"

#include <errno.h>
#include <gtest/gtest.h>

namespace qor::base {
namespace {

TEST(OsErrorText, NamesTheMessageAndTheNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text("open a.txt", EPIPE), "open a.txt: Broken pipe (os error 32)");
}

}  // namespace
}  // namespace qor::base
