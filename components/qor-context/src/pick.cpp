/*
 * Chooses which scanned files go along with a query. The scope is detected first; without one,
 * ranking by path words over the whole scan gives the answer. With a scope, one shared Picker is
 * filled in layers: key documents at the project root, files matching the remaining terms, files
 * that others import most, then tests for those. The Picker drops repeats and refuses files once
 * full, so the order of the layers decides who gets the room. Only the import layer opens files;
 * the rest works on scan data.
 */
#include "qor/context/pick.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "qor/base/text_case.h"
#include "qor/base/unique_fd.h"
#include "qor/base/utf8.h"
#include "qor/context/scope.h"
#include "qor/context/score.h"
#include "qor/context/terms.h"

namespace qor::context {
namespace {

// Bounds how many files core_layer opens and reads. Code files beyond it, in scope order, are not
// read and add no stems of their own.
constexpr std::size_t kMostCodeFiles = 2000;
// The same bound as the scan's size cap: a file that grew since the scan is read no further.
constexpr std::size_t kReadCap = 204800;

bool is_code_extension(std::string_view ext) {
  static const std::set<std::string_view> kCode = {"py",  "rs",  "ts", "tsx",  "js",
                                                   "jsx", "mjs", "go", "java", "kt",
                                                   "cs",  "php", "rb", "vue",  "svelte"};
  return kCode.contains(ext);
}

// Many projects hold several files with these stems, so an import token such as "index" would
// credit all of them at once. core_layer keeps them out of the stems it counts.
bool is_special_stem(std::string_view stem) {
  static const std::set<std::string_view> kSpecial = {
      "__init__", "index", "mod", "main", "lib", "setup", "conftest", "manage", "wsgi", "asgi"};
  return kSpecial.contains(stem);
}

bool starts_with(std::string_view text, std::string_view head) {
  return text.substr(0, head.size()) == head;
}

// The start of the regular file `rel` below `root`, at most kReadCap bytes. Every component is
// opened without following links and the last descriptor must be a regular file, so a link or a
// fifo swapped in since the scan never leads the read elsewhere.
std::optional<std::string> read_source_head(const std::filesystem::path& root,
                                            std::string_view rel) {
  // The root itself may be a link; only the components of `rel` are held to O_NOFOLLOW.
  base::UniqueFd at(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at) return std::nullopt;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = rel.find('/', start);
    std::string name(rel.substr(start, slash == std::string_view::npos ? slash : slash - start));
    bool last = slash == std::string_view::npos;
    // O_NONBLOCK matters for a fifo in the last place: a plain open for reading would wait for a
    // writer before the type check below could turn it away.
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
    // Each step starts from the descriptor already held, so renaming a parent folder midway cannot
    // redirect the walk.
    base::UniqueFd next(::openat(at.get(), name.c_str(), flags));
    if (!next) return std::nullopt;
    at = std::move(next);
    if (last) break;
    start = slash + 1;
  }
  struct stat info;
  // The check is on the open descriptor, not the path, so it speaks for the same file that is read
  // below.
  if (::fstat(at.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string bytes(kReadCap, '\0');
  std::size_t used = 0;
  // A read may return fewer bytes than asked for, so the loop goes on until end of file or the
  // cap. An interrupted call is repeated; another error gives up the whole file rather than return
  // a part.
  while (used < kReadCap) {
    ssize_t got = ::read(at.get(), bytes.data() + used, kReadCap - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  bytes.resize(used);
  return bytes;
}

// The import lines of a source text joined by "\n".
std::string import_lines(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  // With `<=`, text that ends in a newline gets one last pass over an empty line, where the search
  // finds no newline and the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Lines are judged one at a time, so of an import spread over several lines only those that
    // look like an import themselves are kept, such as the closing `} from './store'`.
    if (find_import_line(line)) {
      if (!out.empty()) out.push_back('\n');
      out += line;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Distinct tokens (runs of letters, digits and "_") of at least 3 bytes, lower-cased.
std::set<std::string> import_tokens(std::string_view text) {
  // Being a set, it lets one file add at most one to a stem's count, however often it imports it.
  // The line `from app.user_store import Store` gives "from", "app", "user_store", "import" and
  // "store"; core_layer then discards those that match no known stem.
  std::set<std::string> tokens;
  std::size_t i = 0;
  auto is_token_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  while (i < text.size()) {
    if (!is_token_char(text[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < text.size() && is_token_char(text[i])) ++i;
    if (i - start >= 3) tokens.insert(base::ascii_lower(text.substr(start, i - start)));
  }
  return tokens;
}

// Keeps the chosen files in the order taken, with the cap and the repeat check in one place.
// picked_ and taken_ grow together, so the paths in taken_ are those of picked_ until take_all
// empties the list.
class Picker {
 public:
  explicit Picker(std::size_t cap_a) : cap_a_(cap_a) {}
  void take(const ContextFile& file) {
    // A refusal is silent; a caller that must know compares size() before and after, as core_layer
    // does.
    if (picked_.size() >= cap_a_ || taken_.contains(file.rel)) return;
    taken_.insert(file.rel);
    picked_.push_back(file);
  }
  bool has(const std::string& rel) const { return taken_.contains(rel); }
  std::size_t size() const { return picked_.size(); }
  // Callable only on an rvalue, which marks at the call site that the picker is used up.
  std::vector<ContextFile> take_all() && { return std::move(picked_); }

 private:
  std::size_t cap_a_;
  std::set<std::string> taken_;
  std::vector<ContextFile> picked_;
};

// The scope's most imported source files, taken until `cap_b` files are held.
std::vector<ContextFile> core_layer(const std::filesystem::path& root,
                                    const std::vector<ContextFile>& scope_files, std::size_t cap_b,
                                    Picker& picker) {
  // Pointers into scope_files, which must not change while this function runs.
  std::vector<const ContextFile*> code;
  for (const ContextFile& file : scope_files) {
    if (code.size() >= kMostCodeFiles) break;
    if (is_code_extension(name_extension(file.rel))) code.push_back(&file);
  }
  std::set<std::string> known;
  for (const ContextFile* file : code) {
    std::string stem = name_stem(file->rel);
    // Shorter stems could never be counted, because import_tokens drops tokens under 3 bytes.
    if (stem.size() >= 3 && !is_special_stem(stem)) known.insert(stem);
  }
  std::map<std::string, std::uint64_t> counts;
  for (const ContextFile* file : code) {
    std::optional<std::string> bytes = read_source_head(root, file->rel);
    // An unreadable file only loses its say as an importer; others can still vote for it.
    if (!bytes) continue;
    std::string own = name_stem(file->rel);
    for (const std::string& token : import_tokens(import_lines(base::utf8_decode_lossy(*bytes)))) {
      // The count is the number of files that mention the stem. A file's own stem is left out so
      // that it cannot raise itself. Stems end at the first dot, so importing "./user.service"
      // counts towards "user", the stem of user.service.ts.
      if (token != own && known.contains(token)) ++counts[token];
    }
  }
  struct Candidate {
    const ContextFile* file;
    double score;
  };
  std::vector<Candidate> candidates;
  // Candidates come from the whole scope, not just the code list, so files that share a stem share
  // its count: store.css profits from imports of store.ts.
  for (const ContextFile& file : scope_files) {
    if (file.importance < 1) continue;
    auto count = counts.find(name_stem(file.rel));
    if (count == counts.end() || count->second < 1) continue;
    candidates.push_back({&file, core_score(file, count->second)});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    // The path breaks ties because std::sort is not stable; the same scan thus gives the same
    // order.
    return a.file->rel < b.file->rel;
  });
  std::vector<ContextFile> taken;
  std::map<std::string_view, std::size_t> per_folder;
  for (const Candidate& candidate : candidates) {
    if (picker.size() >= cap_b) break;
    std::size_t& count = per_folder[parent_folder(candidate.file->rel)];
    if (count >= 4) continue;
    // Counted before the check for earlier picks, so a file taken by a previous layer still uses
    // one of its folder's four places.
    ++count;
    if (picker.has(candidate.file->rel)) continue;
    std::size_t before = picker.size();
    picker.take(*candidate.file);
    // Only files this layer really added are returned, since test_companions looks for tests of
    // exactly these.
    if (picker.size() > before) taken.push_back(*candidate.file);
  }
  return taken;
}

// Adds at most one test per core file and four in all. A test must carry a test word and the core
// file's stem among the words of its path; stems under 4 bytes are passed over as too vague.
void test_companions(const std::vector<ContextFile>& core, const std::vector<ContextFile>& scope,
                     Picker& picker) {
  std::size_t found = 0;
  for (const ContextFile& core_file : core) {
    if (found >= 4) break;
    std::string stem = name_stem(core_file.rel);
    if (stem.size() < 4) continue;
    for (const ContextFile& file : scope) {
      if (file.importance < 1 || picker.has(file.rel)) continue;
      std::vector<std::string> words = context_split_words(file.rel);
      auto has_word = [&](std::string_view w) {
        return std::find(words.begin(), words.end(), w) != words.end();
      };
      if (!(has_word("test") || has_word("tests") || has_word("spec")) || !has_word(stem)) {
        continue;
      }
      picker.take(file);
      ++found;
      break;
    }
  }
}

}  // namespace

// A plain text check on one line, not a parse, so prose that begins with "use " passes too.
// core_layer can afford that because it counts only tokens that match a known stem.
bool find_import_line(std::string_view raw) {
  std::string_view line = base::utf8_trim_start(raw);
  for (std::string_view head :
       {"import ", "from ", "use ", "mod ", "pub use ", "pub mod ", "} from "}) {
    if (starts_with(line, head)) return true;
  }
  // An export is an import only when it names a source: `export { a } from './b'` counts, `export
  // const a = 1` does not.
  if (starts_with(line, "export ") && line.find(" from ") != std::string_view::npos) return true;
  return line.find("require(") != std::string_view::npos ||
         line.find("import(") != std::string_view::npos;
}

// The logarithms let the first few imports matter more than later ones. Importance 10, 3 imports
// and 1024 bytes give 2 + 3 ln 4 + 0.5 ln 2, about 6.5. Adding 1 inside each logarithm makes zero
// imports or an empty file contribute 0.
double core_score(const ContextFile& file, std::uint64_t import_count) {
  return static_cast<double>(file.importance) / 5.0 +
         3.0 * std::log(static_cast<double>(import_count) + 1.0) +
         0.5 * std::log(static_cast<double>(file.size) / 1024.0 + 1.0);
}

ContextPick context_pick_files(const std::filesystem::path& root, const ContextScan& scan,
                               std::string_view query, std::uint64_t max_files,
                               const std::vector<std::string>& scope_hint) {
  std::vector<std::string> terms = context_query_terms(query);
  ContextScope scope = context_detect_scope(scan, terms, query, scope_hint);
  ContextPick result;
  if (scope.scope.empty()) {
    result.picked = context_score_files(scan.files, terms, static_cast<std::size_t>(max_files));
    return result;
  }
  // A limit of 0 still allows one file here. With 40, cap_a is 28, cap_b is 24 and the term layer
  // asks for 14, which leaves places for tests after the core layer; with 10, both caps are 10 and
  // the term layer asks for 5.
  std::size_t cap = max_files == 0 ? 1 : static_cast<std::size_t>(max_files);
  std::size_t cap_a = std::min<std::size_t>(cap, 28);
  std::size_t cap_b = std::min<std::size_t>(cap, 24);
  Picker picker(cap_a);

  std::vector<std::string> scope_names;
  for (const std::string& folder : scope.scope) {
    std::size_t slash = folder.rfind('/');
    scope_names.push_back(
        context_normalize(slash == std::string::npos ? folder : folder.substr(slash + 1)));
  }
  // Terms that only name the project say nothing about which of its files are wanted, so ranking
  // inside the scope uses the others.
  std::vector<std::string> remaining;
  for (const std::string& term : terms) {
    if (std::find(scope.naming_terms.begin(), scope.naming_terms.end(), term) !=
        scope.naming_terms.end()) {
      continue;
    }
    std::string normal = context_normalize(term);
    bool inside_name = std::any_of(scope_names.begin(), scope_names.end(), [&](const auto& name) {
      return name.find(normal) != std::string::npos;
    });
    if (!inside_name) remaining.push_back(term);
  }

  std::vector<ContextFile> scope_files;
  for (const ContextFile& file : scan.files) {
    if (path_under_any(file.rel, scope.scope)) scope_files.push_back(file);
  }
  std::size_t key_documents = 0;
  for (const ContextFile& file : scope_files) {
    if (key_documents >= 2) break;
    std::string_view parent = parent_folder(file.rel);
    // Only a document lying directly in a scope folder qualifies, so a readme deeper down does not
    // take one of the two places.
    if (file.importance < 10 ||
        std::find(scope.scope.begin(), scope.scope.end(), parent) == scope.scope.end()) {
      continue;
    }
    picker.take(file);
    ++key_documents;
  }
  if (!remaining.empty()) {
    // The ranking may return a key document already held; the picker ignores it.
    for (const ContextFile& file : context_score_files(scope_files, remaining, cap_a / 2)) {
      picker.take(file);
    }
  }
  std::vector<ContextFile> core = core_layer(root, scope_files, cap_b, picker);
  if (!core.empty()) test_companions(core, scope_files, picker);
  result.picked = std::move(picker).take_all();
  result.scope = std::move(scope.scope);
  result.core = !core.empty();
  return result;
}

}  // namespace qor::context
