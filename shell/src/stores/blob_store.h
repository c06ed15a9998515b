#pragma once

// Texts that belong to one agent conversation, each under a key of its own:
//
//   agent-blobs/<folder name of the conversation>/<file name of the key>   the text, as given
//   agent-blobs/.<folder name of the conversation>.lock                    held by put and forget
//
// Both names follow conversation_file_name, so any id and any key gives a plain file name inside
// the store (the folder name is that file name without its ".json"). Blobs are not grouped by
// workspace. The jobs block: run them on the pool.

#include <filesystem>
#include <optional>
#include <string>

namespace qor::shell {

// The root of the store ("agent-blobs" in the application-data folder).
std::filesystem::path agent_blobs_dir();

// The folder of one conversation's blobs.
std::filesystem::path blob_conversation_dir(const std::filesystem::path& blobs_dir,
                                            const std::string& conversation);

// The text of a blob, or nothing: when there is no such blob `error` is left empty, any other
// failure (content that is not UTF-8 included) is "<path of the blob file>: <reason>".
std::optional<std::string> agent_blob_get_job(const std::filesystem::path& blobs_dir,
                                              const std::string& conversation,
                                              const std::string& key, std::string* error);

// Stores `text` under the key, replacing an earlier text whole. Gives nothing or the failure.
std::optional<std::string> agent_blob_put_job(const std::filesystem::path& blobs_dir,
                                              const std::string& conversation,
                                              const std::string& key, const std::string& text);

// Removes every blob of the conversation; one that has none is no failure.
std::optional<std::string> agent_blobs_forget_job(const std::filesystem::path& blobs_dir,
                                                  const std::string& conversation);

}  // namespace qor::shell
