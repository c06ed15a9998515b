// projects.json, the recent projects list, read from a file as the program reads it at start. The
// list read, written in the saved form and read again is the same list; a file the reader refuses
// reads as empty. (The save itself syncs to disk, which would slow the run a hundredfold.)

#include "stores/projects_store.h"

#include <string>

#include "core/app_log.h"
#include "fuzz_input.h"
#include "store_scratch.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::shell::set_log_sink(
      [](long long, std::string_view, qor::shell::LogLevel, std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = qor::fuzz::scratch_folder() / "projects.json";
  qor::fuzz::write_scratch_file(file, qor::fuzz::as_text(data, size));
  nlohmann::json projects = qor::shell::projects_load(file);
  if (!projects.is_array()) __builtin_trap();
  std::string compact = qor::shell::projects_compact_json(projects);
  qor::fuzz::write_scratch_file(file, compact);
  if (qor::shell::projects_compact_json(qor::shell::projects_load(file)) != compact) {
    __builtin_trap();
  }
  return 0;
}
