/*
 * Keeps each blob as one file in a folder per conversation, with both names derived by the
 * conversation store's naming rule. Writers of the same conversation take turns through a lock
 * file that lies beside its folder, not in it, so removing the folder leaves the held lock in
 * place. Reads take no lock and rely on whole-file replacement.
 */
#include "stores/blob_store.h"

#include <errno.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <system_error>

#include "core/app_identity.h"
#include "qor/base/app_data.h"
#include "qor/base/atomic_file.h"
#include "qor/base/os_error.h"
#include "stores/conversation_store.h"
#include "stores/store_lock.h"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;

// The file name ends in ".json" for any id, so the cut cannot underflow: "chat-1" gives
// "chat-1.json" and then "chat-1".
std::string folder_name(const std::string& conversation) {
  std::string name = conversation_file_name(conversation);
  name.resize(name.size() - std::string_view(".json").size());
  return name;
}

// Folder names never start with a dot, so no lock file can take the place of a folder.
fs::path lock_file(const fs::path& blobs_dir, const std::string& conversation) {
  return blobs_dir / ("." + folder_name(conversation) + ".lock");
}

}  // namespace

fs::path agent_blobs_dir() { return base::app_data_dir(kAppIdentifier) / "agent-blobs"; }

fs::path blob_conversation_dir(const fs::path& blobs_dir, const std::string& conversation) {
  return blobs_dir / folder_name(conversation);
}

std::optional<std::string> agent_blob_get_job(const fs::path& blobs_dir,
                                              const std::string& conversation,
                                              const std::string& key, std::string* error) {
  error->clear();
  fs::path file = blob_conversation_dir(blobs_dir, conversation) / conversation_file_name(key);
  // No lock: a put replaces the file by a rename, so this reads the old text or the new one.
  std::string reason;
  std::optional<std::string> text = base::read_utf8_file(file, &reason);
  if (!text) {
    struct stat st {};
    // Looked at only after the read failed, to tell absence from other failures. A conversation
    // without a folder also ends here, as ENOENT.
    if (stat(file.c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;  // no such blob
    *error = fmt::format("{}: {}", file.string(), reason);
  }
  return text;
}

std::optional<std::string> agent_blob_put_job(const fs::path& blobs_dir,
                                              const std::string& conversation,
                                              const std::string& key, const std::string& text) {
  // The root has to exist before the lock file can be created in it. The conversation's own folder
  // is made later by the write, under the lock, so a forget cannot remove it between its making
  // and the write.
  if (auto failure = base::create_private_dirs(blobs_dir)) return failure;
  std::string error;
  std::optional<StoreLock> lock = StoreLock::acquire(lock_file(blobs_dir, conversation), &error);
  if (!lock) return error;
  fs::path file = blob_conversation_dir(blobs_dir, conversation) / conversation_file_name(key);
  return convstore_write_atomic(file, text);
}

std::optional<std::string> agent_blobs_forget_job(const fs::path& blobs_dir,
                                                  const std::string& conversation) {
  fs::path folder = blob_conversation_dir(blobs_dir, conversation);
  struct stat st {};
  // Comes before the lock, so forgetting a conversation that never stored a blob creates no lock
  // file.
  if (lstat(folder.c_str(), &st) != 0) return std::nullopt;
  std::string error;
  std::optional<StoreLock> lock = StoreLock::acquire(lock_file(blobs_dir, conversation), &error);
  if (!lock) return error;
  std::error_code removed;
  fs::remove_all(folder, removed);
  if (removed) return base::os_error_text(removed.value());
  // Last, while the lock is still held; a failed removal returns above and leaves the lock file.
  lock->remove_file();
  return std::nullopt;
}

}  // namespace qor::shell
