#include "qor/mirror/onedrive.h"

#include <gtest/gtest.h>

#include <map>

#include "qor/testing/temp_tree.h"

namespace qor::mirror {
namespace {

namespace fs = std::filesystem;

EnvReader env_of(std::map<std::string, std::string> values) {
  return [values](const char* name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(OneDriveDiscovery, VariablesCloudStorageAndTheHomeFolder) {
  testing::TempTree home;
  fs::path business = home.mkdir("OneDrive - Contoso");
  home.mkdir("OneDrive");
  home.mkdir("onedrive-old");
  home.write("OneDrive.txt", "");
  home.mkdir("Library/CloudStorage/OneDrive-Personal");
  fs::path biz = home.mkdir("biz");
  auto roots = mirror_find_onedrive(env_of({{"HOME", home.path().string()},
                                            {"OneDriveCommercial", biz.string()},
                                            {"OneDrive", biz.string()},
                                            {"OneDriveConsumer", "/no/such/folder"}}));
  ASSERT_EQ(roots.size(), 4u);
  EXPECT_EQ(roots[0].source, "%OneDriveCommercial%");
  EXPECT_EQ(roots[0].confidence, SyncRootConfidence::commercial);
  EXPECT_EQ(roots[1].source, "~/Library/CloudStorage");
  EXPECT_EQ(roots[1].confidence, SyncRootConfidence::personal);
  EXPECT_EQ(roots[1].label, "OneDrive \xe2\x80\x94 Personal");
  EXPECT_EQ(roots[2].path, (home.path() / "OneDrive").string());
  EXPECT_EQ(roots[2].confidence, SyncRootConfidence::guessed);
  EXPECT_EQ(roots[3].path, business.string());
  EXPECT_EQ(roots[3].label, "OneDrive \xe2\x80\x94 Contoso");

  // Letter case is part of a folder's name here: the home scan's OneDrive is not the variable's
  // onedrive.
  fs::path lower = home.mkdir("x/onedrive");
  auto both = mirror_find_onedrive(
      env_of({{"USERPROFILE", home.path().string()}, {"OneDrive", lower.string()}}));
  EXPECT_EQ(both.size(), 4u);
  EXPECT_EQ(both[0].confidence, SyncRootConfidence::commercial);
  EXPECT_TRUE(mirror_find_onedrive(env_of({})).empty());
}

TEST(OneDriveLabel, OnlyTheFirstSeparatorSplits) {
  EXPECT_EQ(mirror_onedrive_label("/h/OneDrive-SharedLibraries-Contoso"),
            "OneDrive \xe2\x80\x94 SharedLibraries-Contoso");
  EXPECT_EQ(mirror_onedrive_label("/h/OneDrive"), "OneDrive");
  EXPECT_EQ(mirror_onedrive_label("/h/OneDrive - "), "OneDrive - ");
}

TEST(PlaceholderState, TheFolderIsAskedFirst) {
  auto probe = [](CloudFileState folder, CloudFileState file) -> PlaceholderProbe {
    return [=](const std::string&, bool is_folder) { return is_folder ? folder : file; };
  };
  using K = CloudFileState::Kind;
  EXPECT_EQ(mirror_uploaded_state("/d/a.txt", default_placeholder_probe()), std::nullopt);
  EXPECT_EQ(mirror_uploaded_state("/d/a.txt", probe({K::not_cloud_file}, {K::placeholder, true})),
            std::nullopt);
  EXPECT_EQ(mirror_uploaded_state("/d/a.txt", probe({K::placeholder, true}, {K::not_cloud_file})),
            false);
  EXPECT_EQ(mirror_uploaded_state("/d/a.txt", probe({K::placeholder}, {K::placeholder, true})),
            true);
  EXPECT_EQ(mirror_uploaded_state("/d/a.txt", probe({K::placeholder}, {K::undetermined})),
            std::nullopt);
}

}  // namespace
}  // namespace qor::mirror
