// A workspace's stored conversations: the index (up to the first NUL byte) and the one conversation
// file it may name, "a.json" (what follows). The load never fails: whatever the files hold, it
// answers the conversations it could read and a warning for each it could not.

#include "core/app_log.h"
#include "fuzz_input.h"
#include "store_scratch.h"
#include "stores/conversation_store.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::shell::set_log_sink(
      [](long long, std::string_view, qor::shell::LogLevel, std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [index, conversation] = qor::fuzz::split_at_nul(qor::fuzz::as_text(data, size));
  const std::filesystem::path& base = qor::fuzz::scratch_folder();
  const std::filesystem::path folder = base / "key";
  std::filesystem::create_directories(folder);
  qor::fuzz::write_scratch_file(folder / "index.json", index);
  qor::fuzz::write_scratch_file(folder / qor::shell::conversation_file_name("a"), conversation);
  (void)qor::shell::agent_sessions_load_job(base, "key");
  return 0;
}
