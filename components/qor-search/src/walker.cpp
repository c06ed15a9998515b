/*
 * Walks a folder tree depth first and reports the entries that ignore files do not exclude. Walk
 * first loads rules from the folders above the root, then visit_folder() lists a folder, adds its
 * rules, tests each entry with ignored(), calls the visitor and descends. The rule stacks and the
 * two path strings are shared by the whole recursion, so each level restores them before it
 * returns. The visitor ends the walk by giving false, which passes up through the levels.
 */
#include "qor/search/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <git2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ignore_rules.h"

namespace qor::search {
namespace {

// Gives nullopt only when the file cannot be opened. A folder can be opened but not read, so it
// comes back as empty text.
std::optional<std::string> read_small_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt the read before any data arrives; that is not the end of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// lstat looks at the entry itself, so a link whose target is gone still counts as existing.
bool exists_no_follow(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::string parent_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // "/usr" gives "/", and so does "/" itself; loops that climb must therefore stop at "/".
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::shared_ptr<const IgnoreRules> load_rules(const std::string& path) {
  std::optional<std::string> text = read_small_file(path);
  if (!text) return nullptr;
  auto rules = std::make_shared<const IgnoreRules>(*text);
  // A file without usable lines is treated like an absent one, which keeps rule lists free of
  // entries that could not decide anything.
  if (rules->empty()) return nullptr;
  return rules;
}

// The user's global excludes file: core.excludesFile from the default git configuration, else
// git's default of $XDG_CONFIG_HOME/git/ignore or ~/.config/git/ignore.
std::string global_excludes_path() {
  static std::once_flag once;
  // libgit2 must be initialised before its other functions are used; call_once also covers walks
  // running on several threads.
  std::call_once(once, [] { git_libgit2_init(); });
  git_config* config = nullptr;
  std::string path;
  if (git_config_open_default(&config) == 0) {
    git_buf buf = GIT_BUF_INIT;
    // The path is copied into the string because the buffer is released just below.
    if (git_config_get_path(&buf, config, "core.excludesfile") == 0 && buf.ptr) path = buf.ptr;
    git_buf_dispose(&buf);
    git_config_free(config);
  }
  if (!path.empty()) return path;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A variable that is set but empty counts as unset.
  if (xdg && *xdg) return std::string(xdg) + "/git/ignore";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.config/git/ignore";
  return {};
}

// The info/exclude file of the repository whose ".git" entry is `dot_git` (a folder, or a file
// "gitdir: <path>" as in linked work trees and submodules).
std::string exclude_file_of(const std::string& dot_git) {
  struct stat info;
  if (::stat(dot_git.c_str(), &info) != 0) return {};
  std::string git_dir = dot_git;
  if (!S_ISDIR(info.st_mode)) {
    std::optional<std::string> text = read_small_file(dot_git);
    // rfind with position 0 is a prefix test: it tries only the start of the text.
    if (!text || text->rfind("gitdir:", 0) != 0) return {};
    std::string target = text->substr(7);
    while (!target.empty() && (target.front() == ' ' || target.front() == '\t')) target.erase(0, 1);
    while (!target.empty() && (target.back() == '\n' || target.back() == '\r')) target.pop_back();
    // A relative target counts from the folder holding the ".git" file: "/w/sub/.git" with
    // "../.git/modules/sub" gives "/w/sub/../.git/modules/sub".
    git_dir = target.empty() || target.front() == '/' ? target : join(parent_of(dot_git), target);
    // A linked work tree has its own git folder, but info/exclude lies in the shared one that
    // "commondir" names. For "/r/.git/worktrees/x" and "../..", the result is
    // "/r/.git/worktrees/x/../../info/exclude".
    if (std::optional<std::string> common = read_small_file(git_dir + "/commondir")) {
      while (!common->empty() && (common->back() == '\n' || common->back() == '\r')) {
        common->pop_back();
      }
      if (!common->empty()) git_dir = common->front() == '/' ? *common : join(git_dir, *common);
    }
  }
  // The file may not exist; load_rules() then gives null, as it does for the empty path returned
  // above.
  return git_dir + "/info/exclude";
}

// One ignore file in effect. The path it is matched against is `prefix` followed by the entry's
// root-relative path without its first `strip` bytes: files above the root get a prefix (the way
// from their folder down to the root), files at or below it a strip (their own folder).
struct RuleFile {
  std::shared_ptr<const IgnoreRules> rules;
  std::string prefix;
  size_t strip = 0;

  IgnoreVerdict match(std::string_view relative, bool is_folder) const {
    // For rules from "src/", strip is 4 and "src/a.cpp" is matched as "a.cpp". `relative` must be
    // at least `strip` bytes long, which holds because a folder's rules are in effect only while
    // its own entries are walked.
    std::string_view own = relative.substr(strip);
    if (prefix.empty()) return rules->match(own, is_folder);
    // Reusing one buffer per thread avoids an allocation for each entry tested.
    thread_local std::string joined;
    joined.assign(prefix);
    joined.append(own);
    return rules->match(joined, is_folder);
  }
};

struct Repo {
  std::optional<RuleFile> exclude;
  std::optional<RuleFile> global;
  size_t gitignore_floor = 0;  // .gitignore files below this index belong to an outer repository
};

struct Listed {
  std::string name;
  EntryKind kind;
};

EntryKind kind_of(int dir_fd, const char* name, unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryKind::file;
    case DT_DIR:
      return EntryKind::folder;
    case DT_LNK:
      return EntryKind::link;
    // Some file systems do not report a type in the listing, so the entry itself is examined,
    // without following a link.
    case DT_UNKNOWN: {
      struct stat info;
      if (::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::other;
      if (S_ISREG(info.st_mode)) return EntryKind::file;
      if (S_ISDIR(info.st_mode)) return EntryKind::folder;
      if (S_ISLNK(info.st_mode)) return EntryKind::link;
      return EntryKind::other;
    }
    default:
      return EntryKind::other;
  }
}

bool list_folder(const std::string& path, bool follow, std::vector<Listed>& out) {
  // Only the root may be reached through a link. Below it, a folder replaced by a link since its
  // parent was listed fails to open.
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return false;
  // On success the DIR owns fd and closedir() closes it; on failure fd still has to be closed
  // here.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    out.push_back({name, kind_of(fd, name, entry->d_type)});
  }
  ::closedir(dir);
  return true;
}

class Walk {
 public:
  // visit_ is a reference, so the visitor must outlive the walk.
  Walk(std::string_view root, const WalkVisitor& visit) : visit_(visit), full_(root) {}

  void run() {
    // Parent rules go in first because the stacks run from shallow to deep.
    add_parent_rules();
    visit_folder(true);
  }

 private:
  // Ignore files of the folders above the root: .ignore from all of them, and when the root lies
  // inside a repository whose top folder is above it, that repository's files too.
  void add_parent_rules() {
    // The real path is needed to climb through parents by cutting off names. If it cannot be
    // resolved, the walk goes on without parent rules.
    char* resolved = ::realpath(full_.empty() ? "." : full_.c_str(), nullptr);
    if (resolved == nullptr) return;
    std::string canonical = resolved;
    std::free(resolved);

    std::vector<std::string> parents;  // nearest first
    for (std::string folder = canonical; folder != "/";) {
      folder = parent_of(folder);
      parents.push_back(folder);
    }
    auto way_down = [&](const std::string& folder) {
      // For the root "/w/p/src", folder "/w" leaves "/p/src" and gives "p/src/". Folder "/" leaves
      // "w/p/src", which has no leading slash to drop.
      std::string rest = canonical.substr(folder.size());
      if (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      return rest + "/";
    };
    // When the root is a repository's top folder itself, its own listing starts the repository.
    bool root_is_repository = exists_no_follow(join(canonical, ".git"));
    std::optional<size_t> repo_index;
    // Parents are tried nearest first, so the innermost enclosing repository is chosen.
    for (size_t i = 0; !root_is_repository && i < parents.size(); ++i) {
      if (exists_no_follow(join(parents[i], ".git"))) {
        repo_index = i;
        break;
      }
    }
    // Counts down from the outermost parent, so that nearer files land later in the stack and are
    // asked first.
    for (size_t i = parents.size(); i-- > 0;) {
      if (auto rules = load_rules(join(parents[i], ".ignore"))) {
        dot_ignores_.push_back({rules, way_down(parents[i]), 0});
      }
    }
    if (!repo_index) return;
    const std::string& top = parents[*repo_index];
    Repo repo;
    repo.gitignore_floor = 0;
    if (auto rules = load_rules(exclude_file_of(join(top, ".git")))) {
      repo.exclude = RuleFile{rules, way_down(top), 0};
    }
    if (auto rules = global_rules()) repo.global = RuleFile{rules, way_down(top), 0};
    repos_.push_back(std::move(repo));
    // Runs from the repository's top folder down to the root's direct parent: with *repo_index 1,
    // it loads parents[1] and then parents[0]. Folders above the top are left out.
    for (size_t i = *repo_index + 1; i-- > 0;) {
      if (auto rules = load_rules(join(parents[i], ".gitignore"))) {
        gitignores_.push_back({rules, way_down(parents[i]), 0});
      }
    }
  }

  std::shared_ptr<const IgnoreRules> global_rules() {
    // A separate flag is needed because a null global_ can also mean that the file was looked for
    // and not found; it is then not sought again for each repository.
    if (!global_loaded_) {
      global_loaded_ = true;
      std::string path = global_excludes_path();
      if (!path.empty()) global_ = load_rules(path);
    }
    return global_;
  }

  bool ignored(std::string_view relative, bool is_folder) const {
    // The first verdict other than none decides, so a keep ends the search just as an ignore does.
    // The order is .ignore files from deep to shallow, .gitignore files of the innermost
    // repository likewise, then its exclude file and the global one. A "!" line in .ignore can
    // thus bring back what a .gitignore excludes.
    for (size_t i = dot_ignores_.size(); i-- > 0;) {
      IgnoreVerdict verdict = dot_ignores_[i].match(relative, is_folder);
      if (verdict != IgnoreVerdict::none) return verdict == IgnoreVerdict::ignore;
    }
    // Outside a repository, only .ignore files count.
    if (repos_.empty()) return false;
    const Repo& repo = repos_.back();
    for (size_t i = gitignores_.size(); i-- > repo.gitignore_floor;) {
      IgnoreVerdict verdict = gitignores_[i].match(relative, is_folder);
      if (verdict != IgnoreVerdict::none) return verdict == IgnoreVerdict::ignore;
    }
    for (const std::optional<RuleFile>* file : {&repo.exclude, &repo.global}) {
      if (!*file) continue;
      IgnoreVerdict verdict = (*file)->match(relative, is_folder);
      if (verdict != IgnoreVerdict::none) return verdict == IgnoreVerdict::ignore;
    }
    return false;
  }

  // Lists the folder at full_ (relative_ its root-relative form with a trailing "/", or empty
  // for the root) and walks its entries. Gives false when the visitor ended the walk.
  bool visit_folder(bool is_root) {
    std::vector<Listed> entries;
    // A folder that cannot be listed is passed over; giving true lets the walk continue with its
    // siblings.
    if (!list_folder(full_, is_root, entries)) return true;

    size_t dot_ignores_before = dot_ignores_.size();
    size_t gitignores_before = gitignores_.size();
    size_t repos_before = repos_.size();
    bool has_git = false, has_gitignore = false, has_ignore = false;
    // The whole listing is scanned before any entry is visited, since the rules found here apply
    // to all entries whatever their order.
    for (const Listed& entry : entries) {
      if (entry.name == ".git") has_git = true;
      if (entry.name == ".gitignore" && entry.kind != EntryKind::folder) has_gitignore = true;
      if (entry.name == ".ignore" && entry.kind != EntryKind::folder) has_ignore = true;
    }
    if (has_git) {
      // A repository starts here: the rules of an outer one stop applying.
      Repo repo;
      // With two .gitignore files loaded by outer folders the floor is 2, so this repository's own
      // file lands at index 2 and the outer ones are no longer consulted.
      repo.gitignore_floor = gitignores_.size();
      if (auto rules = load_rules(exclude_file_of(join(full_, ".git")))) {
        repo.exclude = RuleFile{rules, "", relative_.size()};
      }
      if (auto rules = global_rules()) repo.global = RuleFile{rules, "", relative_.size()};
      repos_.push_back(std::move(repo));
    }
    // Must come after the repository check, so that a .gitignore beside a new ".git" counts even
    // when no outer repository exists.
    if (has_gitignore && !repos_.empty()) {
      if (auto rules = load_rules(join(full_, ".gitignore"))) {
        gitignores_.push_back({rules, "", relative_.size()});
      }
    }
    if (has_ignore) {
      if (auto rules = load_rules(join(full_, ".ignore"))) {
        dot_ignores_.push_back({rules, "", relative_.size()});
      }
    }

    bool go_on = true;
    // Taken before the separator is appended below, so resizing drops both the separator and the
    // name.
    const size_t full_size = full_.size();
    const size_t relative_size = relative_.size();
    for (const Listed& entry : entries) {
      if (!walk_filter(entry.name, entry.kind)) continue;
      // A root such as "/" already ends in a slash and must not get a second one.
      if (full_.empty() || full_.back() != '/') full_.push_back('/');
      full_.append(entry.name);
      relative_.append(entry.name);
      bool is_folder = entry.kind == EntryKind::folder;
      // An ignored folder is not entered, so rules deeper inside it cannot bring its contents
      // back.
      if (!ignored(relative_, is_folder)) {
        WalkEntry visited{full_, relative_, entry.name, entry.kind};
        go_on = visit_(visited);
        // Links are reported with their own kind but not descended into, which also keeps the walk
        // out of link cycles.
        if (go_on && is_folder) {
          relative_.push_back('/');
          go_on = visit_folder(false);
        }
      }
      full_.resize(full_size);
      relative_.resize(relative_size);
      if (!go_on) break;
    }

    // Drops the rules added by this folder, which must not affect its siblings. Their strip
    // lengths would not fit those paths either.
    dot_ignores_.resize(dot_ignores_before);
    gitignores_.resize(gitignores_before);
    repos_.resize(repos_before);
    return go_on;
  }

  const WalkVisitor& visit_;
  std::string full_;
  std::string relative_;
  std::vector<RuleFile> dot_ignores_;  // shallow to deep
  std::vector<RuleFile> gitignores_;   // shallow to deep
  std::vector<Repo> repos_;            // the innermost repository last
  bool global_loaded_ = false;
  std::shared_ptr<const IgnoreRules> global_;
};

}  // namespace

bool walk_filter(std::string_view name, EntryKind kind) {
  // Only folders are held back here, so a ".git" file, as in a linked work tree, passes this
  // filter.
  if (kind != EntryKind::folder) return true;
  return !(name == ".git" || name == ".hg" || name == ".svn" || name == ".bzr" ||
           name == "_darcs" || name == ".jj");
}

bool workspace_name_skipped(std::string_view name) {
  // A doubled slash in a path yields an empty name, and front() below needs at least one
  // character.
  if (name.empty()) return false;
  if (name.front() == '.') return true;  // ".", "..", ".git", ".venv" and every other dot-name
  return name == "venv" || name == "dist" || name == "target" || name == "__pycache__" ||
         name == "node_modules";
}

// Runs on the calling thread and returns once the walk ends; a root that cannot be opened simply
// yields no entries.
void walk_folder(std::string_view root, const WalkVisitor& visit) {
  Walk walk(root, visit);
  walk.run();
}

}  // namespace qor::search
