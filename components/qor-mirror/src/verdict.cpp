/*
 * Decides for one path below a root folder whether its file belongs in the mirror, and brings the
 * copy there up to date. The work has two stages: look_at_file opens and inspects the source
 * without touching the tally or the manifest, and settle_verdict then applies the budgets, records
 * skips and writes. A FileLook carries the result between them, including the open descriptor when
 * reading is left for later. Accepted files are returned, not added to tally.mirrored or
 * tally.bytes here, so the caller has to add them before settling the next file or the limits stop
 * working. MirrorPlace may have a null tree only in a dry run, because the write path dereferences
 * it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "qor/base/hex.h"
#include "qor/base/os_error.h"
#include "qor/base/sha256.h"
#include "qor/base/text_case.h"
#include "qor/base/utf8.h"
#include "qor/mirror/documents.h"
#include "qor/workspace/sandbox_open.h"
#include "verdict_steps.h"

namespace qor::mirror {

namespace {

// Entries are lower case and carry no dot. The array size has to match the number of entries: a
// larger one would leave empty views at the end, and a file with no extension would then match.
constexpr std::array<std::string_view, 105> kTextExtensions = {
    "rs",    "go",      "c",        "h",      "cc",     "cpp",  "cxx",    "hpp",        "hh",
    "cs",    "java",    "kt",       "kts",    "swift",  "m",    "mm",     "scala",      "clj",
    "cljs",  "ex",      "exs",      "erl",    "hrl",    "hs",   "ml",     "mli",        "fs",
    "fsi",   "fsx",     "vb",       "d",      "nim",    "zig",  "dart",   "py",         "pyi",
    "rb",    "php",     "pl",       "pm",     "lua",    "r",    "groovy", "gradle",     "sh",
    "bash",  "zsh",     "fish",     "ps1",    "psm1",   "psd1", "bat",    "cmd",        "js",
    "jsx",   "mjs",     "cjs",      "ts",     "tsx",    "mts",  "cts",    "vue",        "svelte",
    "css",   "scss",    "sass",     "less",   "styl",   "html", "htm",    "svg",        "sql",
    "proto", "graphql", "gql",      "thrift", "avsc",   "wit",  "idl",    "json",       "jsonc",
    "json5", "yaml",    "yml",      "toml",   "ini",    "cfg",  "conf",   "properties", "xml",
    "xsd",   "xsl",     "plist",    "tf",     "tfvars", "hcl",  "md",     "mdx",        "markdown",
    "rst",   "adoc",    "asciidoc", "txt",    "text",   "tex",
};

// Names accepted whatever their extension, compared with the part before the first dot. Here too a
// spare empty entry would do harm: the stem of ".env" is empty and would match it.
constexpr std::array<std::string_view, 17> kSpecialStems = {
    "readme",       "license",    "licence",  "notice",      "changelog",     "authors",
    "contributing", "codeowners", "makefile", "dockerfile",  "containerfile", "procfile",
    "justfile",     "rakefile",   "gemfile",  "vagrantfile", "jenkinsfile",
};

// Whole file names in lower case. Names such as go.sum and package-lock.json have to be listed
// because no ending in is_noise covers them.
constexpr std::array<std::string_view, 13> kLockNames = {
    "package-lock.json",   "yarn.lock",          "pnpm-lock.yaml",
    "npm-shrinkwrap.json", "cargo.lock",         "poetry.lock",
    "composer.lock",       "gemfile.lock",       "go.sum",
    "podfile.lock",        "packages.lock.json", "mix.lock",
    "flake.lock",
};

// An exact, case-sensitive comparison, so the value must already be in the lower case the lists
// use.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::string_view file_name_of(std::string_view rel) {
  std::size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

// Cuts at the first dot, not the last, so "docs/README.en.md" gives "readme" and "Dockerfile.dev"
// gives "dockerfile".
std::string stem_of(std::string_view rel) {
  std::string_view name = file_name_of(rel);
  std::size_t dot = name.find('.');
  return base::ascii_lower(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// Looks at the file name alone; folders in the path play no part.
bool is_noise(std::string_view rel) {
  std::string name = base::ascii_lower(file_name_of(rel));
  if (one_of(kLockNames, name)) return true;
  for (std::string_view ending :
       {".min.js", ".min.css", ".map", ".lock", ".bundle.js", ".generated.ts"}) {
    if (name.ends_with(ending)) return true;
  }
  // Declaration files are kept unless marked as generated: "api.generated.d.ts" is noise,
  // "api.d.ts" is not. The ".generated.ts" ending above misses the first, since ".d" comes
  // between.
  return name.ends_with(".d.ts") && name.find(".generated") != std::string::npos;
}

void skip(MirrorTally& tally, std::string_view rel, SkipReason reason, std::string detail,
          std::optional<std::uint64_t> line = std::nullopt) {
  tally.skipped.push_back({std::string(rel), reason, std::move(detail), line});
}

// Builds the entry without a tally, for the look stage; settle_verdict moves it into the tally
// later.
Skipped skipped(std::string_view rel, SkipReason reason, std::string detail) {
  return Skipped{std::string(rel), reason, std::move(detail), std::nullopt};
}

// Strictly earlier: equal stamps give false, which lets a copy with the same time as its source
// count as current.
bool earlier(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The whole file, read into one buffer of the size its metadata gave: a file that ends where its
// size said needs no further read to find its end.
std::optional<std::string> read_source(int fd, std::uint64_t size, std::string* error) {
  // The spare byte shows whether the file grew. With size 10 the buffer is 11: a read of 10 ends
  // the loop at once, while a file now 25 bytes long fills 11, then 22 after doubling, then
  // reaches 25 in a buffer of 44 and stops on a read of zero. It also keeps the buffer from being
  // empty when size is 0.
  std::string out(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t got = 0;
  while (true) {
    if (got == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      // A signal interrupted the read before any data came; got is unchanged, so the same read is
      // simply tried again.
      if (errno == EINTR) continue;
      if (error) *error = base::os_error_text(errno);
      return std::nullopt;
    }
    got += static_cast<std::size_t>(n);
    if (n == 0 || got == size) break;
  }
  // Cuts off the unused zero bytes, also when the file turned out shorter than its metadata said.
  out.resize(got);
  return out;
}

// A copy path that the manifest does not list for this owner: free, or someone else's file.
CopyState claim_state(std::string_view rel, std::string_view bytes, const DestTree* tree) {
  // With no tree there is nothing to collide with, so the path counts as free.
  if (tree == nullptr) return CopyState::write;
  DestTree::Found there = tree->find(rel, bytes.size());
  switch (there.kind) {
    case DestTree::Found::none:
      return CopyState::write;
    case DestTree::Found::file:
      // Equal bytes let write_copy take the file over without writing; anything else at the path,
      // a non-file included, blocks the copy.
      return there.bytes == bytes ? CopyState::theirs_same : CopyState::theirs_differs;
    case DestTree::Found::other:
      break;
  }
  return CopyState::theirs_differs;
}

// Stops at the first result that settles the matter: read error, then invalid UTF-8, then a
// secret. Later fields keep their defaults, so settle_verdict has to test them in this same order.
TextLook look_at_text(const FileLook& look, const DestTree* tree) {
  TextLook text;
  std::string error;
  std::optional<std::string> bytes =
      read_source(look.fd.get(), static_cast<std::uint64_t>(look.st.st_size), &error);
  if (!bytes) {
    text.read_error = error;
    return text;
  }
  text.bytes = std::move(*bytes);
  text.utf8 = base::utf8_valid(text.bytes);
  if (!text.utf8) return text;
  text.finding = mirror_scan_secrets(text.bytes);
  if (text.finding) return text;
  // A copy path the manifest does not list is looked at when the file settles: on a first run
  // that is every file, and a lookup beside the folder's own creations only waits for them.
  if (look.owned && tree != nullptr) {
    DestTree::Found copy = tree->find(look.rel, text.bytes.size());
    bool same = copy.kind == DestTree::Found::file && copy.bytes == text.bytes;
    text.copy = same ? CopyState::ours_same : CopyState::write;
  }
  return text;
}

std::string hash_of(std::string_view bytes) { return base::hex_lower(base::sha256(bytes)); }

// Notes the copy at rel as the owner's, holding bytes of that hash.
void note_copy(std::string_view rel, std::string hash, MirrorPlace& place) {
  place.manifest->files[std::string(rel)] = place.owner;
  place.manifest->hashes[std::string(rel)] = std::move(hash);
  // The new hash is now the noted one, so hashes waiting under landing no longer count as the
  // mirror's own.
  place.manifest->landing.erase(std::string(rel));
}

// Deletes the mirror's own copy at rel after its source turned secret; a copy changed in the
// mirror since is no longer what the mirror wrote, and stays.
void drop_copy(std::string_view rel, MirrorTally& tally, MirrorPlace& place) {
  // Leaves the mirror alone in a dry run, and never removes a file the manifest gives to another
  // owner.
  if (place.dry_run || place.tree == nullptr || !place.manifest->owns(rel, place.owner)) return;
  if (mirror_copy_edited(place, rel)) return;
  // The manifest entry goes only after the removal succeeded; otherwise the copy would remain with
  // no owner on record.
  if (place.tree->remove_file(rel)) {
    tally.removed.emplace_back(rel);
    mirror_forget_copy(*place.manifest, rel);
    place.tree->remove_empty_parents(rel, kSessionsFolder);
  }
}

// Carries out the copy state. An empty result means the reason is already in the tally; otherwise
// the last field of MirroredFile tells whether the copy was, or in a dry run would be, written.
std::optional<MirroredFile> write_copy(std::string_view rel, std::string_view bytes,
                                       std::uint64_t size, MirrorTally& tally, MirrorPlace& place,
                                       CopyState copy) {
  bool up_to_date = false;
  switch (copy) {
    case CopyState::theirs_differs:
      skip(tally, rel, SkipReason::unreadable, std::string(kNotOurs));
      return std::nullopt;
    case CopyState::theirs_same:
    case CopyState::ours_same:
      // Equal bytes need no write, but noting them makes this owner hold a matching file that was
      // not listed for it, and refreshes the hash of one that was.
      if (!place.dry_run) note_copy(rel, hash_of(bytes), place);
      up_to_date = true;
      break;
    case CopyState::write:
      // The mirror's copy, changed there since it was written: kept for pulling back.
      if (place.manifest->owns(rel, place.owner) && mirror_copy_edited(place, rel)) {
        skip(tally, rel, SkipReason::unreadable, std::string(kEditedThere));
        return std::nullopt;
      }
      break;
  }
  if (!place.dry_run && !up_to_date) {
    std::string hash = hash_of(bytes);
    // Recording comes before the write, so a failed record leaves the copy in the mirror
    // untouched.
    if (place.record) {
      if (auto failed = place.record(rel, place.owner, hash)) {
        skip(tally, rel, SkipReason::unreadable,
             "the mirror could not note this copy in its record: " + *failed);
        return std::nullopt;
      }
    }
    if (auto failed = place.tree->write(rel, bytes, DestTree::Flush::batch)) {
      skip(tally, rel, SkipReason::unreadable, *failed);
      return std::nullopt;
    }
    // Noted only once the write succeeded; after a failure the manifest's files and hashes keep
    // describing the earlier copy.
    note_copy(rel, std::move(hash), place);
  }
  return MirroredFile{std::string(rel), size, !up_to_date};
}

// Documents are read here, not in the look stage, from the descriptor the look left open.
std::optional<MirroredFile> settle_document(FileLook& look, const MirrorLimits& limits,
                                            MirrorTally& tally, MirrorPlace& place) {
  const std::string& rel = look.rel;
  auto size = static_cast<std::uint64_t>(look.st.st_size);
  // Reaching the limit exactly is allowed: with a total of 100 and 90 used, a document of 10 bytes
  // fits and one of 11 is skipped.
  if (tally.mirrored.size() >= limits.max_files ||
      tally.document_bytes + size > limits.max_total_bytes) {
    tally.truncated = true;
    skip(tally, rel, SkipReason::budget,
         "the mirror hit its limit for documents before reaching this file");
    return std::nullopt;
  }
  // An owned copy of equal size that is not older than its source is accepted without reading
  // either file. Its bytes still count towards the document budget.
  if (place.tree != nullptr && place.manifest->owns(rel, place.owner)) {
    std::optional<struct stat> copy = place.tree->stat(rel);
    if (copy && S_ISREG(copy->st_mode) && static_cast<std::uint64_t>(copy->st_size) == size &&
        !earlier(copy->st_mtim, look.st.st_mtim)) {
      tally.document_bytes += size;
      return MirroredFile{rel, size, false};
    }
  }
  std::string error;
  std::optional<std::string> bytes = read_source(look.fd.get(), size, &error);
  if (!bytes) {
    skip(tally, rel, SkipReason::unreadable, error);
    return std::nullopt;
  }
  // The scan runs on the extracted text, while the copy gets the original bytes. If no text can be
  // extracted the document is skipped, so nothing is copied unscanned at this point.
  base::Outcome<std::string> text = mirror_document_text(rel, *bytes);
  if (!text) {
    skip(tally, rel, SkipReason::unreadable,
         "its text could not be read to check it: " + text.error());
    return std::nullopt;
  }
  if (auto finding = mirror_scan_secrets(text.value())) {
    drop_copy(rel, tally, place);
    skip(tally, rel, SkipReason::secret,
         finding->what + " (paragraph " + std::to_string(finding->line) + ")");
    return std::nullopt;
  }
  // An owned document is written again without comparing bytes; write_copy still checks first
  // whether the copy was edited in the mirror.
  CopyState copy = place.manifest->owns(rel, place.owner) ? CopyState::write
                                                          : claim_state(rel, *bytes, place.tree);
  std::optional<MirroredFile> accepted = write_copy(rel, *bytes, size, tally, place, copy);
  if (accepted) tally.document_bytes += size;
  return accepted;
}

}  // namespace

// Tells whether the copy holds something the mirror did not put there. False when there is no tree
// or no hash to compare with, and when the copy is gone, since then no edit can be lost.
bool mirror_copy_edited(const MirrorPlace& place, std::string_view rel) {
  if (place.tree == nullptr) return false;
  auto noted = place.manifest->hashes.find(std::string(rel));
  auto landing = place.manifest->landing.find(std::string(rel));
  bool has_noted = noted != place.manifest->hashes.end();
  bool has_landing = landing != place.manifest->landing.end();
  if (!has_noted && !has_landing) return false;
  DestTree::Found copy = place.tree->find(rel, std::numeric_limits<std::size_t>::max());
  switch (copy.kind) {
    case DestTree::Found::none:
      return false;
    case DestTree::Found::file: {
      std::string hash = hash_of(copy.bytes);
      // Either record is enough to recognise the copy. With noted hash A and landing hashes {B}, a
      // copy hashing to A or B is unedited and one hashing to C is edited.
      return !(has_noted && hash == noted->second) &&
             !(has_landing && landing->second.count(hash) != 0);
    }
    case DestTree::Found::other:
      break;
  }
  // Something other than a regular file now stands at the path, which counts as a change made in
  // the mirror.
  return true;
}

// Clears all three maps together; a hash left behind would still be compared with whatever later
// appears at that path.
void mirror_forget_copy(MirrorManifest& manifest, std::string_view rel) {
  manifest.files.erase(std::string(rel));
  manifest.hashes.erase(std::string(rel));
  manifest.landing.erase(std::string(rel));
}

// These types skip the text allow-list and the UTF-8 check, and have their own size limit and
// budget.
bool mirror_is_document(std::string_view rel) {
  std::string ext = mirror_extension(rel);
  return ext == "docx" || ext == "pptx" || ext == "pdf";
}

// Checks run from cheap to costly: name, noise and extension come before the file is opened. On
// return either skip is set, or text is filled, or the descriptor is still open for settling. The
// use argument may be null, which turns off the early budget check.
FileLook look_at_file(int root_fd, std::string rel, bool owned, const MirrorLimits& limits,
                      const DestTree* tree, const BudgetUse* use) {
  FileLook look;
  look.rel = std::move(rel);
  look.owned = owned;
  const std::string& name = look.rel;
  // Judged by the path alone, so a refused file is never opened.
  if (auto reason = mirror_secret_named_path(name)) {
    look.skip = skipped(name, SkipReason::refused, *reason);
    return look;
  }
  if (is_noise(name)) {
    look.skip = skipped(name, SkipReason::noise, "generated or vendored text");
    return look;
  }
  std::string ext = mirror_extension(name);
  look.document = mirror_is_document(name);
  if (!look.document && !one_of(kTextExtensions, ext) && !one_of(kSpecialStems, stem_of(name))) {
    look.skip = skipped(
        name, SkipReason::notAllowed,
        ext.empty() ? "no extension on the allow-list" : "." + ext + " is not on the allow-list");
    return look;
  }
  // O_NONBLOCK spares clearing it again: only regular files are taken, which ignore it.
  workspace::WorkspaceFile source = workspace::open_below(root_fd, name, O_RDONLY | O_NONBLOCK);
  if (!source) {
    // Only a system failure brings its own error number. A file that is not regular is reported as
    // EINVAL, and the remaining failures as ELOOP.
    int code = source.failure == workspace::WorkspaceOpenFailure::system ? source.error : ELOOP;
    if (source.failure == workspace::WorkspaceOpenFailure::not_regular) code = EINVAL;
    look.skip = skipped(name, SkipReason::unreadable, base::os_error_text(code));
    return look;
  }
  // Asks the open descriptor, not the path, so size and time belong to the very file that will be
  // read even if the name is replaced meanwhile.
  if (::fstat(source.fd.get(), &look.st) != 0) {
    look.skip = skipped(name, SkipReason::unreadable, base::os_error_text(errno));
    return look;
  }
  look.fd = std::move(source.fd);
  auto size = static_cast<std::uint64_t>(look.st.st_size);
  if (look.document) {
    if (size > limits.max_document_bytes) {
      look.skip =
          skipped(name, SkipReason::tooLarge,
                  std::to_string(size) + " bytes, over the " +
                      std::to_string(limits.max_document_bytes) + " byte limit for a document");
    }
    return look;  // documents are read when they settle: one may be 100 MiB
  }
  if (size > limits.max_text_file_bytes) {
    look.skip = skipped(name, SkipReason::tooLarge,
                        std::to_string(size) + " bytes, over the " +
                            std::to_string(limits.max_text_file_bytes) + " byte limit");
    return look;
  }
  // The budget looks used up, so the read is put off. This is not a verdict: text stays empty and
  // the descriptor open, and settle_verdict reads the file after all if its own count still has
  // room.
  if (use != nullptr && (use->files.load() >= limits.max_files ||
                         use->text_bytes.load() + size > limits.max_text_bytes)) {
    return look;
  }
  look.text = look_at_text(look, tree);
  // The bytes are in memory, so the descriptor is closed now instead of being held until the file
  // settles.
  look.fd.reset();
  return look;
}

// Takes the look by value because it consumes it: the skip entry is moved out, and a descriptor
// still open closes on return.
std::optional<MirroredFile> settle_verdict(FileLook look, const MirrorLimits& limits,
                                           MirrorTally& tally, MirrorPlace& place) {
  if (look.skip) {
    tally.skipped.push_back(std::move(*look.skip));
    return std::nullopt;
  }
  if (look.document) return settle_document(look, limits, tally, place);
  const std::string& rel = look.rel;
  auto size = static_cast<std::uint64_t>(look.st.st_size);
  // tally.bytes has to include documents, since their share is subtracted here. With 500 bytes in
  // total, 300 of them documents, a 100 byte text file is measured as 300 against max_text_bytes.
  if (tally.mirrored.size() >= limits.max_files ||
      (tally.bytes - tally.document_bytes) + size > limits.max_text_bytes) {
    tally.truncated = true;
    skip(tally, rel, SkipReason::budget, "the mirror hit its size limit before reaching this file");
    return std::nullopt;
  }
  // Fills in the read that look_at_file put off.
  if (!look.text) look.text = look_at_text(look, place.tree);
  TextLook& text = *look.text;
  if (text.read_error) {
    skip(tally, rel, SkipReason::unreadable, *text.read_error);
    return std::nullopt;
  }
  if (!text.utf8) {
    skip(tally, rel, SkipReason::binary, "not UTF-8 text, whatever the extension says");
    return std::nullopt;
  }
  // The source may have been mirrored before it held a secret, so the earlier copy is dropped as
  // well as the file skipped.
  if (text.finding) {
    drop_copy(rel, tally, place);
    skip(tally, rel, SkipReason::secret, text.finding->what, text.finding->line);
    return std::nullopt;
  }
  // An owned copy was already compared during the look; any other path is checked now, against the
  // mirror as it stands at this moment.
  CopyState copy = look.owned ? text.copy : claim_state(rel, text.bytes, place.tree);
  return write_copy(rel, text.bytes, size, tally, place, copy);
}

// Runs both stages at once for a single file. Passing no BudgetUse means text within the size
// limit is read even when the budget is spent, and settle_verdict then skips it.
std::optional<MirroredFile> mirror_verdict(int root_fd, std::string_view rel,
                                           const MirrorLimits& limits, MirrorTally& tally,
                                           MirrorPlace& place) {
  bool owned = place.manifest->owns(rel, place.owner);
  return settle_verdict(look_at_file(root_fd, std::string(rel), owned, limits, place.tree, nullptr),
                        limits, tally, place);
}

}  // namespace qor::mirror
