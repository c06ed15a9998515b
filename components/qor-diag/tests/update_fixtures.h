#pragma once

// Update packages for the updater's tests: gzip-compressed tars built entry by entry (so unsafe
// names can be made on purpose) and signed by the real minisign with keys made for the test.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qor/base/base64.h"
#include "qor/base/process.h"
#include "qor/testing/temp_tree.h"

namespace qor::diag::testing {

namespace fs = std::filesystem;

struct TarEntry {
  std::string name;
  char type = 'f';      // 'f' file, 'd' folder, 'l' symbolic link, 'h' hard link, 'p' fifo
  std::string content;  // a file's bytes, a link's target
};

inline std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  std::vector<char> buffer(1 << 20);
  size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const TarEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.type == 'd' ? 0755 : 0755);
    if (e.type == 'd') {
      archive_entry_set_filetype(entry, AE_IFDIR);
    } else if (e.type == 'l') {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.content.c_str());
    } else if (e.type == 'h') {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, e.content.c_str());
    } else if (e.type == 'p') {
      archive_entry_set_filetype(entry, AE_IFIFO);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    if (e.type == 'f') archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

inline int run(const std::vector<std::string>& argv) {
  base::SpawnOptions options;
  options.program = argv.front();
  options.args.assign(argv.begin() + 1, argv.end());
  options.stdin_mode = base::Stdio::kNull;
  options.stdout_mode = base::Stdio::kNull;
  options.stderr_mode = base::Stdio::kNull;
  std::string error;
  auto child = base::ChildProcess::spawn(options, &error);
  if (!child) return -1;
  return child->wait().code.value_or(-1);
}

// A minisign key pair without a password, made by the real minisign.
struct SigningKey {
  fs::path public_file;
  fs::path secret_file;
  // The configuration's form: Base64 of the two-line public-key file.
  std::string pubkey() const {
    return base::base64_encode(qor::testing::TempTree::read(public_file));
  }
};

inline SigningKey make_key(const fs::path& folder, const std::string& name) {
  SigningKey key{folder / (name + ".pub"), folder / (name + ".key")};
  EXPECT_EQ(run({QOR_MINISIGN, "-G", "-W", "-f", "-p", key.public_file.string(), "-s",
                 key.secret_file.string()}),
            0);
  return key;
}

// The release's `signature`: Base64 of the .minisig text.
inline std::string sign(const SigningKey& key, const fs::path& file, const std::string& trusted,
                        bool legacy = false) {
  fs::path sig = file.string() + ".minisig";
  std::vector<std::string> argv{QOR_MINISIGN, "-S",          "-s", key.secret_file.string(),
                                "-m",         file.string(), "-x", sig.string(),
                                "-t",         trusted};
  if (legacy) argv.insert(argv.begin() + 2, "-l");
  EXPECT_EQ(run(argv), 0);
  return base::base64_encode(qor::testing::TempTree::read(sig));
}

}  // namespace qor::diag::testing
