// The page's six commands over the agent conversation and blob stores. Each reads its arguments,
// works out the store folder (and the workspace key), runs one store job on the blocking pool and
// answers.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/app_log.h"
#include "core/command.h"
#include "qor/base/json_reader.h"
#include "stores/blob_store.h"
#include "stores/conversation_store.h"
#include "stores/workspace_key.h"

namespace qor::shell {
namespace {

// A required argument that must be a JSON array of any values, refused with the reader's text.
nlohmann::json array_arg(Invocation& call, std::string_view key) {
  nlohmann::json value = call.arg<nlohmann::json>(key);
  // The walk looks only at the outer shape: [1, {}] passes, while an object or a string stops at
  // begin_array. Entries without a usable id are left to the store job, which skips them.
  auto checked = base::json_from_value(value, [](base::JsonIn& in) {
    in.begin_array();
    while (in.next_element()) in.skip();
    return true;
  });
  if (!checked) call.invalid_arg(key, checked.error());
  return value;
}

// The store jobs report a failure as text and success as nothing; this turns the first into the
// command's error and the second into a JSON null.
nlohmann::json answer(const std::optional<std::string>& failure) {
  if (failure) throw CommandError(*failure);
  return nullptr;
}

nlohmann::json agent_sessions_load(Invocation& call) {
  std::string root = call.arg<std::string>("root");
  // The root is needed only to derive the key, so the job captures the key alone; a save also
  // carries the root, because the index records it.
  call.on_pool([key = workspace_key(root)] {
    LoadedConversations loaded = agent_sessions_load_job(agent_sessions_dir(), key);
    // A file that cannot be read costs one log line and not the whole load: the page still gets
    // the conversations that could be read and is not told of the others.
    for (const std::string& warning : loaded.warnings) {
      app_log("state", LogLevel::warn, "saved agent conversations: could not read " + warning);
    }
    return nlohmann::json(std::move(loaded.conversations));
  });
  return nullptr;
}

nlohmann::json agent_sessions_save(Invocation& call) {
  std::string root = call.arg<std::string>("root");
  nlohmann::json conversations = array_arg(call, "conversations");
  // Derived while `root` is still whole, because the capture below moves it away.
  std::string key = workspace_key(root);
  call.on_pool(
      [key = std::move(key), root = std::move(root), conversations = std::move(conversations)] {
        return answer(agent_sessions_save_job(agent_sessions_dir(), key, root, conversations));
      });
  return nullptr;
}

nlohmann::json agent_sessions_patch(Invocation& call) {
  std::string root = call.arg<std::string>("root");
  // `order` names every conversation to keep, not just the changed ones, since the job deletes the
  // files of ids missing from it. With a, b and c stored, order [a, b] and changed [b] rewrites b,
  // leaves a as it is and removes c. An empty order removes the workspace's whole folder.
  std::vector<std::string> order = call.arg<std::vector<std::string>>("order");
  nlohmann::json changed = array_arg(call, "changed");
  std::string key = workspace_key(root);
  call.on_pool([key = std::move(key), root = std::move(root), order = std::move(order),
                changed = std::move(changed)] {
    return answer(agent_sessions_patch_job(agent_sessions_dir(), key, root, order, changed));
  });
  return nullptr;
}

nlohmann::json agent_blob_get(Invocation& call) {
  std::string conversation = call.arg<std::string>("conversation");
  std::string key = call.arg<std::string>("key");
  call.on_pool([conversation = std::move(conversation), key = std::move(key)] {
    std::string error;
    std::optional<std::string> text =
        agent_blob_get_job(agent_blobs_dir(), conversation, key, &error);
    // Tested before the text, because a missing blob and a failed read both come back without one.
    // Only the missing blob becomes null; a blob holding an empty text is answered as an empty
    // string.
    if (!error.empty()) throw CommandError(error);
    return text ? nlohmann::json(std::move(*text)) : nlohmann::json(nullptr);
  });
  return nullptr;
}

nlohmann::json agent_blob_put(Invocation& call) {
  std::string conversation = call.arg<std::string>("conversation");
  std::string key = call.arg<std::string>("key");
  std::string text = call.arg<std::string>("text");
  call.on_pool(
      [conversation = std::move(conversation), key = std::move(key), text = std::move(text)] {
        return answer(agent_blob_put_job(agent_blobs_dir(), conversation, key, text));
      });
  return nullptr;
}

nlohmann::json agent_blobs_forget(Invocation& call) {
  std::string conversation = call.arg<std::string>("conversation");
  // Saving or patching sessions never touches the blobs, so those of a conversation dropped there
  // stay on disk until this command runs for it.
  call.on_pool([conversation = std::move(conversation)] {
    return answer(agent_blobs_forget_job(agent_blobs_dir(), conversation));
  });
  return nullptr;
}

}  // namespace

QOR_REGISTER_COMMAND(agent_sessions_load, agent_sessions_load);
QOR_REGISTER_COMMAND(agent_sessions_save, agent_sessions_save);
QOR_REGISTER_COMMAND(agent_sessions_patch, agent_sessions_patch);
QOR_REGISTER_COMMAND(agent_blob_get, agent_blob_get);
QOR_REGISTER_COMMAND(agent_blob_put, agent_blob_put);
QOR_REGISTER_COMMAND(agent_blobs_forget, agent_blobs_forget);

}  // namespace qor::shell
