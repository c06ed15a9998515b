// The main of every C++ test program. Each test runs with HOME, XDG_CONFIG_HOME and
// XDG_RUNTIME_DIR pointing into a fresh temporary folder, so no test can read or change the real
// home folder, and no test sees what another left behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "qor/testing/temp_tree.h"
#include "qor/testing/test_child.h"

namespace {

class FreshHomePerTest : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    home_ = std::make_unique<qor::testing::TempTree>();
    auto config = home_->mkdir(".config");
    auto runtime = home_->mkdir("run");
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    setenv("HOME", home_->path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  void OnTestEnd(const ::testing::TestInfo&) override { home_.reset(); }

 private:
  std::unique_ptr<qor::testing::TempTree> home_;
};

}  // namespace

int main(int argc, char** argv) {
  // The programs under test ignore SIGPIPE process-wide; the tests run the same way.
  signal(SIGPIPE, SIG_IGN);
  if (auto code = qor::testing::TestChild::run_if_asked(argc, argv)) return *code;
  ::testing::InitGoogleMock(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshHomePerTest);
  return RUN_ALL_TESTS();
}
