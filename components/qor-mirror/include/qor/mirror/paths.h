#pragma once

// Small path rules the mirror's parts share.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qor::mirror {

// `path` is `base` or lies below it, compared component by component as spelled.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& base);

struct FolderEntry {
  std::string name;  // as the file system gives it
  mode_t mode = 0;   // the file type bits (S_IFMT) only; a link is a link
};
// The entries of the folder held by `fd` (which this takes over and closes), "." and ".." left
// out, unsorted; entries that cannot be read are passed over. With `error`, a folder that cannot
// be read (or read to its end) sets it to the errno.
std::vector<FolderEntry> list_folder(int fd, int* error = nullptr);

}  // namespace qor::mirror
