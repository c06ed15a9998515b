/*
 * Checks how choose_rendering turns the contents of a device folder into an acceleration flag and
 * a reason text. The fixture gives each test its own temporary folder, where plain files and
 * directories stand in for device nodes, so the cases need no real GPU. Each test then compares
 * the flag and a fragment of the reason.
 */
#include "core/render_policy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace qor::shell {
namespace {

namespace fs = std::filesystem;

class RenderPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart. A folder left by an aborted run could
    // still have the same name, so it is removed before use.
    root_ = fs::temp_directory_path() /
            ("qor-render-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(RenderPolicy, NoFolderOrNoRenderNodeTurnsAccelerationOff) {
  RenderChoice missing = choose_rendering((root_ / "dri").string());
  EXPECT_FALSE(missing.hardware_acceleration);
  EXPECT_NE(missing.reason.find("off"), std::string::npos);

  fs::create_directories(root_ / "dri");
  std::ofstream(root_ / "dri" / "card0") << "";
  RenderChoice card_only = choose_rendering((root_ / "dri").string());
  EXPECT_FALSE(card_only.hardware_acceleration);
  EXPECT_NE(card_only.reason.find("no GPU render node"), std::string::npos);
}

TEST_F(RenderPolicy, ARenderNodeThatCannotBeOpenedTurnsAccelerationOff) {
  // A folder of that name fails to open for writing even for root, as a node without rights does.
  fs::create_directories(root_ / "dri" / "renderD128");
  RenderChoice choice = choose_rendering((root_ / "dri").string());
  EXPECT_FALSE(choice.hardware_acceleration);
  EXPECT_NE(choice.reason.find("can be opened"), std::string::npos);
}

TEST_F(RenderPolicy, AnOpenableRenderNodeLeavesTheEngineDefault) {
  // The first node fails and the second opens, so one failure must not end the search.
  fs::create_directories(root_ / "dri" / "renderD128");  // not openable
  std::ofstream(root_ / "dri" / "renderD129") << "";
  RenderChoice choice = choose_rendering((root_ / "dri").string());
  EXPECT_TRUE(choice.hardware_acceleration);
  EXPECT_NE(choice.reason.find("renderD129"), std::string::npos);
}

}  // namespace
}  // namespace qor::shell
