/*
 * Walks a workspace breadth first and records what it finds. Every recorded file or folder becomes
 * an entry; regular files under the size cap also go to the attachable list with an importance,
 * while files over it and names caught by the file filter are noted as withheld with a reason.
 * Links are recorded but not followed. The name helpers and the importance computed here also feed
 * the ranking and picking code, so a change to them shifts which files are chosen.
 */
#include "qor/context/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <deque>

#include "qor/base/text_case.h"
#include "qor/base/utf8.h"
#include "qor/context/terms.h"

namespace qor::context {
namespace {

// Entries must be lower-case, since context_skip_dir lowers the name before it compares. The array
// length must follow the list: too small does not compile, too large leaves empty names at the
// end.
constexpr std::array<std::string_view, 39> kSkippedDirs = {".git",
                                                           ".svn",
                                                           ".hg",
                                                           "node_modules",
                                                           "bower_components",
                                                           "virtualenv",
                                                           "env",
                                                           "site-packages",
                                                           "dist-info",
                                                           "__pycache__",
                                                           ".mypy_cache",
                                                           ".pytest_cache",
                                                           ".ruff_cache",
                                                           ".tox",
                                                           ".eggs",
                                                           ".cargo",
                                                           "target",
                                                           "dist",
                                                           "build",
                                                           "out",
                                                           ".next",
                                                           ".nuxt",
                                                           ".parcel-cache",
                                                           "coverage",
                                                           "htmlcov",
                                                           "migrations",
                                                           ".idea",
                                                           ".vs",
                                                           ".vscode",
                                                           ".gradle",
                                                           "vendor",
                                                           "pods",
                                                           "deriveddata",
                                                           "ebwebview",
                                                           "gpucache",
                                                           "grshadercache",
                                                           "shadercache",
                                                           "dawncache",
                                                           "dawngraphitecache"};

bool one_of(std::string_view value, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}
bool starts_with(std::string_view text, std::string_view head) {
  return text.substr(0, head.size()) == head;
}
bool ends_with(std::string_view text, std::string_view tail) {
  // The size test must come first: without it the subtraction would wrap round and substr would
  // throw.
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string_view file_name(std::string_view rel) {
  std::size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

// Closes a directory stream however the listing ends.
struct DirCloser {
  // Owns the stream and, through it, the descriptor given to fdopendir. A copy would close both
  // twice.
  DIR* dir;
  ~DirCloser() {
    if (dir != nullptr) ::closedir(dir);
  }
};

// A folder waiting to be read. `path` keeps the raw bytes of the names so that it can be opened,
// while `rel` is decoded text for display and matching; for names that are not valid UTF-8 the two
// differ.
struct Queued {
  std::string path;  // as given to the platform
  std::string rel;   // "" for the root
  std::uint64_t depth;
};

}  // namespace

// Sets the two filters only, so the limits stay at the defaults of ScanOptions. An empty filter is
// allowed, because the scan tests it before calling.
ScanOptions standard_scan_options(std::function<bool(std::string_view)> folder_filter,
                                  std::function<bool(std::string_view)> file_filter) {
  ScanOptions options;
  options.folder_filter = std::move(folder_filter);
  options.file_filter = std::move(file_filter);
  return options;
}

// Judges a single folder name, without regard to ASCII case, so "Build" is skipped like "build".
// The suffix test catches folders named after a program, such as "App.exe.WebView2".
bool context_skip_dir(std::string_view name) {
  std::string lower = base::ascii_lower(name);
  if (std::find(kSkippedDirs.begin(), kSkippedDirs.end(), lower) != kSkippedDirs.end()) {
    return true;
  }
  if (lower == "venv" || lower == ".venv") return true;
  return lower.size() > 8 && ends_with(lower, ".webview2");
}

// Cuts at the first dot, unlike name_extension, which cuts at the last: "User.service.ts" has the
// stem "user" and the extension "ts". A name that starts with a dot has an empty stem.
std::string name_stem(std::string_view rel) {
  std::string name = base::ascii_lower(file_name(rel));
  std::size_t dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string name_extension(std::string_view rel) {
  std::string name = base::ascii_lower(file_name(rel));
  std::size_t dot = name.rfind('.');
  // ".env" yields "env", and a name without a dot yields an empty string.
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Rates a file from its path and size alone, from 0 to 10. A base value comes from the first
// matching rule, then size and depth adjust it.
std::int32_t file_importance(std::string_view rel, std::uint64_t size) {
  std::string name = base::ascii_lower(file_name(rel));
  std::string stem = name_stem(rel);
  std::string ext = name_extension(rel);
  // Lock files, licences, minified or generated output and nearly empty package markers rate 0.
  // They stay in the scan, but the core and test layers of the picker pass over anything below 1.
  if (one_of(name,
             {"package-lock.json", "yarn.lock", "pnpm-lock.yaml", "cargo.lock", "poetry.lock",
              "composer.lock", "gemfile.lock", "go.sum", ".gitkeep", "py.typed", "lock", "log"}) ||
      starts_with(name, "license") || starts_with(name, "copying") || ends_with(name, ".min.js") ||
      ends_with(name, ".min.css") || ends_with(name, ".map") || ends_with(name, ".lock") ||
      ends_with(name, "-journal") || ends_with(name, ".journal") ||
      (name == "__init__.py" && size < 200)) {
    return 0;
  }
  // The order of the tests below matters, as the first match wins: README.md gets 10 as a readme,
  // not 8 as Markdown, and package.json gets 6, not the 5 of other JSON. This value is for names
  // that match no rule.
  std::int32_t base = 3;
  if (one_of(stem, {"readme", "design", "claude", "agents", "notes", "architecture"})) {
    base = 10;
  } else if (one_of(ext, {"md", "adoc", "rst"})) {
    base = 8;
  } else if (!ext.empty() &&
             one_of(stem, {"main", "index", "app", "lib", "mod", "cli", "server", "routes",
                           "models", "program", "views", "urls", "settings"})) {
    // An extension is required here, so a bare file called "server" stays at the default.
    base = 9;
  } else if (one_of(ext, {"py",    "rs",    "ts",  "tsx", "js",  "jsx", "go", "java",
                          "cs",    "rb",    "php", "c",   "cc",  "cpp", "h",  "hpp",
                          "swift", "scala", "kt",  "sh",  "ps1", "sql"})) {
    base = 7;
  } else if (one_of(name,
                    {"go.mod", "pom.xml", "makefile", "cargo.toml", "dockerfile", "package.json",
                     "build.gradle", "tsconfig.json", "pyproject.toml", "requirements.txt"}) ||
             starts_with(name, "docker-compose.") || starts_with(name, "vite.config.") ||
             ext == "csproj") {
    base = 6;
  } else if (one_of(ext, {"yaml", "yml", "toml", "ini", "cfg", "conf", "json"})) {
    base = 5;
  } else if (one_of(ext, {"txt", "csv", "tsv", "log", "xml", "html", "css"})) {
    base = 2;
  }
  auto slashes = static_cast<std::int32_t>(std::count(rel.begin(), rel.end(), '/'));
  // The small-file bonus cancels the least deduction, and depth costs more only past three
  // slashes. For 5000 bytes, src/main.rs gives 9 + 3 - 3 = 9 and a/b/c/d/e/main.rs gives 9 + 3 - 5
  // = 7; at 300000 bytes src/main.rs drops to 6.
  std::int32_t importance = base + (size <= 200000 ? 3 : 0) - std::max(3, slashes);
  // Large or deep files of low base can go below zero, for instance 2 + 0 - 3 for a big
  // stylesheet, and are held at 0.
  return importance < 1 ? 0 : importance;
}

ContextScan context_scan_workspace(const std::filesystem::path& root, const ScanOptions& options) {
  ContextScan scan;
  // First in, first out: shallow folders are read before deep ones, so a scan stopped by the entry
  // limit has covered the upper levels.
  std::deque<Queued> queue;
  queue.push_back({root.string(), "", 0});
  while (!queue.empty()) {
    Queued folder = std::move(queue.front());
    queue.pop_front();
    // O_NOFOLLOW: a folder swapped for a link after it was listed is not walked into.
    int fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A folder that cannot be opened is passed over without ending the scan; its own entry was
    // recorded when its parent was read.
    if (fd < 0) continue;
    DirCloser closer{::fdopendir(fd)};
    // fdopendir takes over the descriptor only on success, so on failure it has to be closed here;
    // the closer does nothing for a null stream.
    if (closer.dir == nullptr) {
      ::close(fd);
      continue;
    }
    while (dirent* entry = ::readdir(closer.dir)) {
      std::string_view raw = entry->d_name;
      if (raw == "." || raw == "..") continue;
      // Tested when a further name turns up, so a workspace with exactly the limit and nothing
      // more is not marked as truncated. What was gathered so far is returned.
      if (scan.entries.size() >= options.entry_limit) {
        scan.truncated = true;
        return scan;
      }
      // On Linux a backslash is an ordinary character of a name, so rel keeps it.
      std::string name = base::utf8_decode_lossy(raw);
      std::string rel = folder.rel.empty() ? name : folder.rel + "/" + name;
      if (name.empty()) continue;
      // Runs before the kind is known, so it sees folders as well as files, and a folder it
      // catches is never walked. It gets the relative path, whereas folder_filter gets the bare
      // name. A withheld name adds no entry.
      if (options.file_filter && options.file_filter(rel)) {
        scan.withheld.push_back({rel, std::string(kSecretReason)});
        continue;
      }
      // Kind and size without following links: a link, to a folder or a file, stays a link.
      struct stat info;
      // Looks the name up relative to the open folder and by its raw bytes, as the decoded name
      // may not exist on disk. An entry that vanished since the listing is skipped.
      if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      std::string child_path = folder.path;
      // Avoids a double slash when the root was given with one at its end.
      if (!child_path.empty() && child_path.back() != '/') child_path.push_back('/');
      child_path += raw;
      if (S_ISDIR(info.st_mode)) {
        if (context_skip_dir(name) || (options.folder_filter && options.folder_filter(name))) {
          continue;
        }
        ++scan.dir_count;
        // The root has depth 0. With a limit of 2, folders at depths 0 to 2 are read, and those
        // inside a depth 2 folder are listed but marked as not descended.
        bool not_descended = folder.depth + 1 > options.depth_limit;
        // `rel` is copied, not moved, because the entry below still needs it.
        if (!not_descended) queue.push_back({std::move(child_path), rel, folder.depth + 1});
        scan.entries.push_back({rel, 0, folder.depth, true, not_descended});
        continue;
      }
      ++scan.file_count;
      bool regular = S_ISREG(info.st_mode);
      // The size reported for a link or device is not that of attachable content, so it is
      // recorded as 0.
      std::uint64_t size = regular ? static_cast<std::uint64_t>(info.st_size) : 0;
      scan.entries.push_back({rel, size, folder.depth, false, false});
      // Only regular files are ever attached; links and special files are shown in the map only.
      if (!regular) continue;
      // The cap is exclusive: a file of exactly size_cap bytes is withheld, though it keeps its
      // entry. The division in the reason rounds down, so 300000 bytes reads as 292 KB.
      if (size < options.size_cap) {
        scan.files.push_back({rel, size, file_importance(rel, size)});
      } else {
        scan.withheld.push_back({rel, std::to_string(size / 1024) +
                                          " KB \xe2\x80\x94 over the size cap for one attachment"});
      }
    }
  }
  return scan;
}

}  // namespace qor::context
