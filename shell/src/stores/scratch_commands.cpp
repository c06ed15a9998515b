// The page's four scratch-buffer commands over the scratch store.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/command.h"
#include "stores/scratch_store.h"

namespace qor::shell {
namespace {

nlohmann::json scratch_list(Invocation& call) {
  std::string list = "[";
  // Gives the page the buffers in the order scratch_load_all sorted them, newest first.
  for (const Scratch& scratch : scratch_load_all()) {
    // A size above 1 means a record already follows the "[", so commas fall only between records
    // and an empty store gives "[]".
    if (list.size() > 1) list += ',';
    list += scratch_to_json(scratch);
  }
  list += ']';
  call.answer_json_text(std::move(list));
  return nullptr;
}

nlohmann::json scratch_save(Invocation& call) {
  nlohmann::json data = call.arg<nlohmann::json>("data");
  auto read = base::json_from_value(data, read_scratch);
  if (!read.ok()) call.invalid_arg("data", read.error());
  // The page gets back the stored record, whose updatedAt is the time of this save and not the
  // value it sent.
  call.answer_json_text(scratch_to_json(scratch_store_now(std::move(read).value())));
  return nullptr;
}

nlohmann::json scratch_delete(Invocation& call) {
  std::string id = call.arg<std::string>("id");
  // A buffer whose file is already gone counts as removed, so deleting the same id twice succeeds;
  // a malformed id is an error.
  if (auto failure = scratch_remove(id)) throw CommandError(*failure);
  return nullptr;
}

nlohmann::json scratch_prune_command(Invocation& call) {
  std::vector<std::string> keep = call.arg<std::vector<std::string>>("keep");
  std::uint64_t limit = call.arg<std::uint64_t>("limit");
  return scratch_prune(keep, limit);
}

}  // namespace

QOR_REGISTER_COMMAND(scratch_list, scratch_list);
QOR_REGISTER_COMMAND(scratch_save, scratch_save);
QOR_REGISTER_COMMAND(scratch_delete, scratch_delete);
QOR_REGISTER_COMMAND(scratch_prune, scratch_prune_command);

}  // namespace qor::shell
