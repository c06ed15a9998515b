#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "qor/base/atomic_file.h"
#include "settings/settings_file.h"
#include "stores/blob_store.h"
#include "stores/projects_store.h"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;

// What a save killed before its rename leaves: its temporary sibling, last changed `age_s` ago.
fs::path leftover(const fs::path& folder, char digit, int age_s) {
  fs::create_directories(folder);
  fs::path file = folder / (std::string(base::kAtomicTempPrefix) + std::string(16, digit) + ".tmp");
  std::ofstream(file, std::ios::binary) << std::string(4096, 'x');
  timespec times[2] = {{std::time(nullptr) - age_s, 0}, {std::time(nullptr) - age_s, 0}};
  EXPECT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  return file;
}

// Each store sweeps the folder it writes: the leftovers of saves killed more than a minute ago
// go, a younger one (perhaps another window's save still running) stays.
TEST(StoreTempSweep, EachStoreSweepsTheFolderItWrites) {
  struct Case {
    std::string store;
    fs::path folder;
    std::function<std::optional<std::string>()> save;
  };
  const std::vector<Case> cases = {
      {"settings", settings_file_path().parent_path(), [] { return settings_save(Settings{}); }},
      {"recent projects", projects_file_path().parent_path(),
       [] { return projects_save(projects_file_path(), nlohmann::json::array()); }},
      {"blobs", blob_conversation_dir(agent_blobs_dir(), "c1"),
       [] { return agent_blob_put_job(agent_blobs_dir(), "c1", "k1", "text"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store);
    fs::path stale = leftover(c.folder, 'a', 120);
    fs::path young = leftover(c.folder, 'b', 10);
    ASSERT_EQ(c.save(), std::nullopt);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(young));
    fs::remove(young);
  }
}

}  // namespace
}  // namespace qor::shell
