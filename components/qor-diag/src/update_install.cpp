// The updater's download and install: the package to a temporary file, its signature checked
// before anything else is done with it, unpacked beside the running version, then `current`
// switched by one rename.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qor/base/os_error.h"
#include "qor/base/random.h"
#include "qor/base/unique_fd.h"
#include "qor/diag/http.h"
#include "qor/diag/safe_tar.h"
#include "qor/diag/updater.h"

namespace qor::diag {
namespace {

namespace fs = std::filesystem;
using Installed = base::Outcome<fs::path>;

// Removes a path it was given when it goes, unless released.
struct RemoveOnExit {
  // Clearing the path is how a guard is released; the destructor then does nothing.
  fs::path path;
  ~RemoveOnExit() {
    if (path.empty()) return;
    std::error_code ec;
    // remove_all takes a single file as well as a folder tree, so one guard type serves the
    // package and the folders. Errors are dropped, since a destructor has nobody to report them
    // to.
    fs::remove_all(path, ec);
  }
};

// Points `current` at a version and returns the error text, or nothing on success. A symlink
// cannot be created over an existing name, so it is made under a temporary one and renamed over
// `current`, which leaves no moment without a link. The target is relative, such as
// "versions/1.2.3", and so resolves from the install folder.
std::optional<std::string> switch_current(const fs::path& install_dir, const std::string& version) {
  base::UniqueFd dir(::open(install_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return base::os_error_text(errno);
  std::string temp = "current.new-" + base::random_hex(8);
  std::string target = "versions/" + version;
  if (::symlinkat(target.c_str(), dir.get(), temp.c_str()) != 0) return base::os_error_text(errno);
  if (::renameat(dir.get(), temp.c_str(), dir.get(), "current") != 0) {
    // Saved first because unlinkat may overwrite errno.
    int error = errno;
    (void)::unlinkat(dir.get(), temp.c_str(), 0);
    return base::os_error_text(error);
  }
  (void)::fsync(dir.get());
  return std::nullopt;
}

}  // namespace

// Each step leaves a guard behind, so a return at any later point removes what was made so far.
// before_switch runs once the new version is in place but before `current` moves; a text returned
// from it cancels the install.
Installed Updater::download_and_install(
    const UpdateRecord& record,
    const std::function<std::optional<std::string>()>& before_switch) const {
  // The version names a folder: only a version's own characters may reach the path.
  if (!parse_semver(record.version)) {
    return Installed::failure("the update package is not signed for version " + record.version);
  }
  if (auto refusal = transport_refusal(record.url)) return Installed::failure(*refusal);
  fs::path versions = config_.install_dir / "versions";
  std::error_code ec;
  fs::create_directories(versions, ec);
  if (ec) return Installed::failure("could not prepare the update folder: " + ec.message());

  // mkostemp fills in the X's in place, so after the call this string is the real file name that
  // the guard and the later steps use.
  std::string package_template = (config_.install_dir / ".package-XXXXXX").string();
  base::UniqueFd package_fd(::mkostemp(package_template.data(), O_CLOEXEC));
  if (!package_fd)
    return Installed::failure(base::os_error_text("could not store the update package", errno));
  RemoveOnExit package{package_template};

  HttpGet request;
  request.url = record.url;
  request.accept = "application/octet-stream";
  request.timeout = std::chrono::seconds(0);
  request.body_fd = package_fd.get();
  request.max_body = kMaxPackageBytes;
  request.too_large = "the update package is larger than 1 GiB";
  auto answer = http_get(request);
  if (!answer) return Installed::failure(answer.error());
  long status = answer.value().status;
  if (status < 200 || status > 299) {
    return Installed::failure("`Download request failed with status: " + status_text(status) + "`");
  }
  if (::fsync(package_fd.get()) != 0) {
    return Installed::failure(base::os_error_text("could not store the update package", errno));
  }

  if (auto refused = verify_package(package.path, record)) return Installed::failure(*refused);

  // Staged inside `versions` so that the later move is a rename within one folder tree instead of
  // a copy.
  std::string staging_template = (versions / ".incoming-XXXXXX").string();
  if (::mkdtemp(staging_template.data()) == nullptr) {
    return Installed::failure(base::os_error_text("could not unpack the update package", errno));
  }
  RemoveOnExit staging{staging_template};
  auto top = extract_update_archive(package.path, staging.path);
  if (!top) return Installed::failure(top.error());
  fs::path unpacked = staging.path / top.value();
  fs::path program = unpacked / kProgramName;
  struct stat st {};
  // lstat does not follow links, so a link under the program's name is refused even if it leads to
  // a real program.
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return Installed::failure("the update package holds no qor_shell program");
  }

  fs::path target = versions / record.version;
  // A rename cannot replace a folder that has content, so a leftover of this version goes first.
  // verify_package has already demanded a newer version than the running one, so this is not the
  // running version's folder name. The rename below sets `ec` anew.
  fs::remove_all(target, ec);
  fs::rename(unpacked, target, ec);
  if (ec) return Installed::failure("could not install the update: " + ec.message());
  // Guards the new version from here until the switch succeeds, because the staging guard no
  // longer covers it after the move.
  RemoveOnExit installed{target};
  if (before_switch) {
    if (auto failure = before_switch()) return Installed::failure(*failure);
  }
  if (auto failure = switch_current(config_.install_dir, record.version)) {
    return Installed::failure("could not switch to the update: " + *failure);
  }
  // `current` now leads into this folder, so the guard must let go or it would delete the version
  // just installed.
  installed.path.clear();
  return Installed::success(config_.install_dir / "current" / kProgramName);
}

}  // namespace qor::diag
