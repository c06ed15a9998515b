#include <git2.h>
#include <sys/stat.h>

#include <filesystem>

#include "handles.h"
#include "qor/vcs/error_text.h"
#include "qor/vcs/jobs.h"
#include "qor/vcs/repo_path.h"
#include "qor/vcs/repository.h"

namespace qor::vcs {

base::Outcome<Nothing> vcs_stage_paths(const std::string& repo,
                                       const std::vector<std::string>& paths) {
  using Result = base::Outcome<Nothing>;
  auto opened = open_repository(repo);
  if (!opened) return Result::failure(opened.error());
  git_index* raw = nullptr;
  int code = git_repository_index(&raw, opened.value().get());
  if (code != 0) return Result::failure(git_error_text(code));
  Index index(raw);

  for (const std::string& path : paths) {
    // The name itself decides, not what a link points to: a tracked link whose target is gone is
    // still there and stays staged as a link.
    struct stat info;
    std::filesystem::path joined = std::filesystem::path(repo) / path;
    bool present = ::lstat(joined.c_str(), &info) == 0;
    std::string prefix = (present ? "stage " : "remove ") + path + ": ";
    auto checked = check_repo_path(path);
    if (!checked) return Result::failure(prefix + checked.error());
    code = present ? git_index_add_bypath(raw, checked.value().c_str())
                   : git_index_remove_bypath(raw, checked.value().c_str());
    if (code != 0) return Result::failure(prefix + git_error_text(code));
  }
  code = git_index_write(raw);
  if (code != 0) return Result::failure(git_error_text(code));
  return Result::success({});
}

base::Outcome<Nothing> vcs_unstage_paths(const std::string& repo,
                                         const std::vector<std::string>& paths) {
  using Result = base::Outcome<Nothing>;
  auto opened = open_repository(repo);
  if (!opened) return Result::failure(opened.error());
  git_repository* repository = opened.value().get();
  Object target = peel_head(repository, GIT_OBJECT_COMMIT);

  // git_reset_default reads its paths as patterns and has no switch to turn that off, so each
  // name is escaped; an empty name would select the whole index.
  std::vector<std::string> specs;
  for (const std::string& path : paths) {
    if (path.find('\0') != std::string::npos) return Result::failure(kNulByteText);
    if (path.empty()) return Result::failure("repo path should not be empty");
    for (std::string& spec : literal_pathspecs(path)) specs.push_back(std::move(spec));
  }
  StrArray spec_array(specs);
  int code = git_reset_default(repository, target.get(), spec_array.get());
  if (code != 0) return Result::failure(git_error_text(code));
  return Result::success({});
}

}  // namespace qor::vcs
