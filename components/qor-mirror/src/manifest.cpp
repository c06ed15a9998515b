/*
 * Keeps the record of which project root owns each mirrored copy, with content hashes and session
 * notes, as one JSON file per destination. Between saves, ManifestJournal appends a line per copy
 * to a journal beside that file. load_manifest reads the JSON and then replays the journal over
 * it, so copies recorded by a run that was killed keep their owner; save_manifest writes the whole
 * manifest and then deletes the journal. StoreLock gives processes an exclusive lock for the same
 * manifest path.
 */
#include "qor/mirror/manifest.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "qor/base/app_data.h"
#include "qor/base/atomic_file.h"
#include "qor/base/fd_io.h"
#include "qor/base/hex.h"
#include "qor/base/json_reader.h"
#include "qor/base/json_writer.h"
#include "qor/base/os_error.h"
#include "qor/mirror/records.h"

namespace qor::mirror {

namespace {

// One {"rel", "root", "sha256"} object, the form of a journal line; a manifest's file entry may
// add "landing".
struct Entry {
  // A field missing from the JSON stays empty; an empty hash means that none was recorded.
  std::string rel, root, hash;
  std::set<std::string> landing;
};

// Fields may come in any order, and none is required here. The journal replay relies on this and
// drops a line whose rel stayed empty.
Entry read_entry(base::JsonIn& in) {
  Entry entry;
  in.begin_object();
  while (auto field = in.next_key()) {
    if (*field == "rel") {
      entry.rel = in.read_string();
    } else if (*field == "root") {
      entry.root = in.read_string();
    } else if (*field == "sha256") {
      entry.hash = in.read_string();
    } else if (*field == "landing") {
      in.begin_array();
      while (in.next_element()) entry.landing.insert(in.read_string());
    }
  }
  return entry;
}

void write_entry(base::JsonWriter& out, std::string_view rel, std::string_view root,
                 std::string_view hash, const std::set<std::string>* landing = nullptr) {
  out.begin_object().key("rel").string(rel).key("root").string(root);
  // An empty hash or landing set is left out, and read_entry gives the same empty value back when
  // the key is missing.
  if (!hash.empty()) out.key("sha256").string(hash);
  if (landing != nullptr && !landing->empty()) {
    out.key("landing").begin_array();
    for (const std::string& h : *landing) out.string(h);
    out.end_array();
  }
  out.end_object();
}

// Adds the journal's entries; a line that does not parse (the last, cut by a kill) is passed over.
void take_in_journal(const std::filesystem::path& file, MirrorManifest& manifest) {
  std::string error;
  std::filesystem::path journal = manifest_journal_path(file);
  std::error_code ec;
  // A missing journal is the normal case after a save and leaves the manifest as it is.
  if (!std::filesystem::exists(std::filesystem::symlink_status(journal, ec))) return;
  std::optional<std::string> text = base::read_file(journal, &error);
  if (!text) return;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    // When no line break is left, end is npos and substr takes the whole remainder, so a last line
    // without its break is still tried.
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    auto entry = base::json_from_text(line, read_entry);
    if (entry && !entry.value().rel.empty()) {
      // Later lines win: the owner in the journal replaces the one from the manifest or from an
      // earlier line for the same rel.
      manifest.files[entry.value().rel] = entry.value().root;
      if (!entry.value().hash.empty()) {
        // A journal hash goes into landing, not into hashes, and the values gather: two lines for
        // one rel with different hashes leave both in the set.
        manifest.landing[entry.value().rel].insert(entry.value().hash);
      }
    }
  }
}

}  // namespace

// A rel that is not listed belongs to nobody. Roots are compared with mirror_same_root rather than
// as plain strings.
bool MirrorManifest::owns(std::string_view rel, std::string_view root) const {
  auto found = files.find(std::string(rel));
  return found != files.end() && mirror_same_root(found->second, root);
}

// Names the manifest after the SHA-256 of the destination's path, so any path becomes 64 hex
// digits without separators. The bytes are hashed as they are: "/a/b" and "/a/b/" give different
// files, which is why the path must be resolved first.
std::filesystem::path mirror_manifest_path(const std::filesystem::path& app_data,
                                           const std::filesystem::path& resolved_dest) {
  const std::string& text = resolved_dest.native();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string hex =
      base::hex_lower(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  return app_data / "mirror-manifests" / (hex + ".json");
}

// Waits until no other holder is left, then returns the lock. It also creates the manifest's
// folder, which the journal needs before it can be opened.
std::optional<StoreLock> StoreLock::take(const std::filesystem::path& file, std::string* error) {
  if (auto failed = base::create_private_dirs(file.parent_path())) {
    *error = *failed;
    return std::nullopt;
  }
  // The lock has a file of its own, which is neither replaced nor unlinked here, so everyone who
  // takes it locks the same file.
  std::filesystem::path lock = file;
  lock += ".lock";
  // O_CLOEXEC matters for more than tidiness: a flock lock belongs to the open file, and a child
  // program that inherited the descriptor would keep it held. O_NOFOLLOW refuses a link in place
  // of the lock file.
  base::UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    *error = base::os_error_text(errno);
    return std::nullopt;
  }
  // A signal can interrupt the wait; only then is the call repeated.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      *error = base::os_error_text(errno);
      return std::nullopt;
    }
  }
  return StoreLock(std::move(fd));
}

// The files map decides what is written: a hash or landing set whose rel is not in files is left
// out.
std::string manifest_text(const MirrorManifest& manifest) {
  base::JsonWriter out(base::JsonWriter::Layout::pretty);
  out.begin_object().key("files").begin_array();
  for (const auto& [rel, root] : manifest.files) {
    auto hash = manifest.hashes.find(rel);
    auto landing = manifest.landing.find(rel);
    write_entry(out, rel, root, hash == manifest.hashes.end() ? "" : hash->second,
                landing == manifest.landing.end() ? nullptr : &landing->second);
  }
  out.end_array().key("notes").begin_array();
  for (const std::string& note : manifest.notes) out.string(note);
  out.end_array().end_object();
  return std::move(out).take();
}

// Nothing is opened yet; the journal comes into being with the first record, so a run without
// copies leaves none behind.
ManifestJournal::ManifestJournal(std::filesystem::path manifest_file)
    : path_(manifest_journal_path(manifest_file)) {}

// Opens the journal on first use and keeps it open for later lines. The folder must exist already,
// as only the file is created. An empty result means success, otherwise it is the error text.
std::optional<std::string> ManifestJournal::record(std::string_view rel, std::string_view root,
                                                   std::string_view sha256) {
  if (!fd_) {
    // O_APPEND puts new lines after those an earlier run left, which stay valid until the next
    // save.
    fd_.reset(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd_) return base::os_error_text(errno);
  }
  base::JsonWriter out;
  write_entry(out, rel, root, sha256);
  std::string line = std::move(out).take();
  // The replay splits at line breaks, so each entry must fill exactly one line and end with a
  // break.
  line.push_back('\n');
  return base::write_all(fd_.get(), line);
}

std::filesystem::path manifest_journal_path(const std::filesystem::path& manifest_file) {
  std::filesystem::path journal = manifest_file;
  journal += ".pending";
  return journal;
}

// No manifest file is not an error: the result starts empty and still takes in the journal. A file
// that is there but cannot be read or parsed gives nullopt, so a caller can tell it from a
// destination without any copies.
std::optional<MirrorManifest> load_manifest(const std::filesystem::path& file, std::string* error) {
  MirrorManifest manifest;
  std::error_code ec;
  // The link itself is looked at, not its target, so a dangling link counts as present and ends in
  // a read error rather than an empty manifest.
  if (std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
    std::optional<std::string> text = base::read_utf8_file(file, error);
    if (!text) return std::nullopt;
    auto parsed = base::json_from_text(*text, [](base::JsonIn& in) {
      MirrorManifest m;
      in.begin_object();
      while (auto key = in.next_key()) {
        if (*key == "files") {
          in.begin_array();
          while (in.next_element()) {
            Entry entry = read_entry(in);
            if (!entry.hash.empty()) m.hashes[entry.rel] = entry.hash;
            if (!entry.landing.empty()) m.landing[entry.rel] = std::move(entry.landing);
            m.files[entry.rel] = std::move(entry.root);
          }
        } else if (*key == "notes") {
          in.begin_array();
          while (in.next_element()) m.notes.insert(in.read_string());
        }
      }
      return m;
    });
    if (!parsed) {
      *error = parsed.error();
      return std::nullopt;
    }
    manifest = std::move(parsed).value();
  }
  // The journal is newer than the saved file, so it has to be applied after it.
  take_in_journal(file, manifest);
  return manifest;
}

// The manifest passed in must already hold the journal's entries, as load_manifest arranges,
// because the journal is deleted at the end.
std::optional<std::string> save_manifest(const std::filesystem::path& file,
                                         const MirrorManifest& manifest) {
  if (auto failed = base::create_private_dirs(file.parent_path())) return failed;
  // A failed write returns before the unlink, and a kill between the two steps leaves the journal
  // to be replayed, so recorded copies are not lost.
  if (auto failed = base::write_file_atomic(file, manifest_text(manifest))) return failed;
  ::unlink(manifest_journal_path(file).c_str());
  return std::nullopt;
}

}  // namespace qor::mirror
