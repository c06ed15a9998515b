/*
 * Mirrors a project folder into a destination and takes such a mirror down again. A run first
 * checks that neither folder lies inside the other, then walks the source into an ordered list of
 * steps, judges each file, and last removes earlier copies that were not kept. That order is
 * needed: removal relies on the complete set of kept files and on the folders the walk could not
 * list. MirrorPlace carries the destination tree, manifest, owner and dry-run flag through these
 * stages. The same destination check guards the verdict on a single path.
 */
#include "qor/mirror/policy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "qor/base/os_error.h"
#include "qor/base/time.h"
#include "qor/base/utf8.h"
#include "qor/context/scan.h"
#include "qor/mirror/paths.h"
#include "qor/mirror/secrets.h"
#include "qor/search/walker.h"
#include "qor/workspace/sandbox_open.h"
#include "verdict_steps.h"

namespace qor::mirror {

namespace fs = std::filesystem;

namespace {

// A path that cannot be resolved, such as one that does not exist, is returned as given.
fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

}  // namespace

// Resolves links even when the end of the path does not exist yet. If /link points to /data and
// nothing else exists, "/link/new/x" is peeled back to "/link", which resolves to "/data", and the
// peeled names are put back to give "/data/new/x".
fs::path mirror_resolve_destination(const fs::path& dest) {
  fs::path current = dest;
  // Putting names back and folding ".." can yield a path that resolves further, so this repeats
  // until a round changes nothing. The limit ends the search if paths keep changing.
  for (int round = 0; round < 40; ++round) {
    fs::path existing = current;
    fs::path rest;
    std::error_code ec;
    fs::path resolved;
    while (true) {
      resolved = fs::canonical(existing, ec);
      if (!ec) break;
      // With only the root left there is nothing more to peel, so it is taken as it stands;
      // without this stop the loop would not end.
      if (!existing.has_relative_path()) {
        resolved = existing;
        break;
      }
      rest = existing.filename() / rest;
      existing = existing.parent_path();
    }
    fs::path next = (rest.empty() ? resolved : resolved / rest).lexically_normal();
    // Joining the first peeled name to an empty rest leaves a trailing slash. It is dropped so
    // that the comparison with current can succeed; the root itself keeps its slash.
    if (next.has_filename() == false && next.has_relative_path()) next = next.parent_path();
    if (next == current) return next;
    current = next;
  }
  return current;
}

// Returns the resolved destination, which callers should use from then on instead of the text they
// passed in.
base::Outcome<fs::path> mirror_check_destination(std::string_view root, std::string_view dest) {
  using R = base::Outcome<fs::path>;
  std::error_code ec;
  if (!fs::is_directory(fs::path(root), ec))
    return R::failure("not a directory: " + std::string(root));
  if (dest.empty()) return R::failure("no mirror destination is set");
  if (dest.front() != '/') {
    return R::failure("the mirror destination must be an absolute path: " + std::string(dest));
  }
  // Both sides are resolved before they are compared, so a link cannot hide that one folder lies
  // inside the other.
  fs::path resolved_root = canonical_or_same(fs::path(root));
  fs::path resolved_dest = mirror_resolve_destination(fs::path(dest));
  // Using the project folder itself as destination is refused here too, as a path counts as within
  // itself.
  if (path_within(resolved_dest, resolved_root)) {
    return R::failure("the mirror cannot live inside the project it mirrors");
  }
  if (path_within(resolved_root, resolved_dest)) {
    return R::failure("the project cannot live inside its own mirror");
  }
  return R::success(resolved_dest);
}

namespace {

// One step of the walk, in walk order: a file to judge, or a folder held back.
struct WalkStep {
  std::string rel;
  std::optional<Skipped> folder;  // a folder reported and not entered
  bool owned = false;             // a file the manifest lists as this owner's copy
};

// State shared by the whole recursion. The descriptor and the references are borrowed from
// mirror_run and must outlive the walk.
struct Walk {
  int root_fd;
  const MirrorLimits& limits;
  const MirrorPlace& place;
  std::vector<WalkStep>& steps;
  // Folders that could not be opened or listed: what the mirror holds below them is kept, as
  // nothing says their files are gone.
  std::vector<std::string> unlisted;
  // The root's own listing failure, which fails the run.
  std::optional<std::string> root_error;
};

// A folder value of false means anything that is not a directory, so special files also reach the
// file judgement.
struct SourceEntry {
  std::string name;
  bool folder;
};

// The folder's entries, sorted; nothing and the system's error text when it cannot be opened or
// listed.
std::optional<std::vector<SourceEntry>> list_source(int root_fd, const std::string& rel,
                                                    std::string* error) {
  std::vector<SourceEntry> entries;
  base::UniqueFd folder;
  if (rel.empty()) {
    // list_folder closes the descriptor it is given, so the root is listed through a duplicate;
    // root_fd is still needed to open everything below it.
    folder.reset(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
    if (!folder) *error = base::os_error_text(errno);
  } else {
    workspace::WorkspaceFile opened =
        workspace::open_below(root_fd, rel, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    // The empty list for a replaced folder is not a failure: the folder does not join the unlisted
    // ones, so copies below it count as gone.
    if (!opened) {
      // A folder replaced by a link since it was listed is passed over, as links are.
      if (opened.failure != workspace::WorkspaceOpenFailure::system) return entries;
      *error = base::os_error_text(opened.error);
    }
    folder = std::move(opened.fd);
  }
  if (!folder) return std::nullopt;
  int list_error = 0;
  std::vector<FolderEntry> listed = list_folder(folder.release(), &list_error);
  // A partial listing is thrown away, because files missing from it would look deleted and their
  // copies would be removed.
  if (list_error != 0) {
    *error = base::os_error_text(list_error);
    return std::nullopt;
  }
  for (FolderEntry& e : listed) {
    if (S_ISLNK(e.mode)) continue;  // links are neither entered, copied nor reported
    entries.push_back({base::utf8_decode_lossy(e.name), S_ISDIR(e.mode)});
  }
  // Directory order is arbitrary. Sorting fixes the walk order, and with it which files fit the
  // budgets.
  std::sort(entries.begin(), entries.end(),
            [](const SourceEntry& a, const SourceEntry& b) { return a.name < b.name; });
  return entries;
}

// Goes depth first and adds one step per file or held-back folder; an empty rel stands for the
// root. Nothing is copied or removed here.
void walk(Walk& w, const std::string& rel, std::uint64_t depth) {
  std::string error;
  std::optional<std::vector<SourceEntry>> listed = list_source(w.root_fd, rel, &error);
  if (!listed) {
    if (rel.empty()) {
      w.root_error = error;
    } else {
      // Recorded twice on purpose: unlisted shields the copies below this folder from removal, and
      // the step puts the failure into the report.
      w.unlisted.push_back(rel);
      w.steps.push_back({rel, Skipped{rel, SkipReason::unreadable,
                                      "the folder could not be listed: " + error, std::nullopt}});
    }
    return;
  }
  for (const SourceEntry& entry : *listed) {
    std::string child = rel.empty() ? entry.name : rel + "/" + entry.name;
    if (!entry.folder) {
      if (search::workspace_name_skipped(entry.name)) continue;
      // Ownership is looked up during the walk, on one thread, so the parallel look stage need not
      // read the manifest while settling may be changing it.
      bool owned = w.place.manifest->owns(child, w.place.owner);
      w.steps.push_back({std::move(child), std::nullopt, owned});
      continue;
    }
    // Folders skipped by name leave no step, so they do not appear in the report, unlike those
    // held back below.
    if (search::workspace_name_skipped(entry.name) || context::context_skip_dir(entry.name)) {
      continue;
    }
    if (auto reason = mirror_secret_named_path(child)) {
      w.steps.push_back({child, Skipped{child, SkipReason::refused, *reason, std::nullopt}});
      continue;
    }
    // The root has depth 0. With a limit of 2, "a" and "a/b" are entered and their files judged,
    // while "a/b/c" is held back as over budget.
    if (depth + 1 > w.limits.max_depth) {
      std::string detail = "deeper than the " + std::to_string(w.limits.max_depth) + "-level limit";
      w.steps.push_back({child, Skipped{child, SkipReason::budget, detail, std::nullopt}});
      continue;
    }
    walk(w, child, depth + 1);
  }
}

// Judges the walk's files: looked at side by side on the data-parallel pool, settled one by one
// in walk order, so the budgets, the tally, the manifest and every copy come out exactly as a
// one-file-at-a-time pass gives them. A few files per thread are looked at ahead of settling.
void judge(int root_fd, std::vector<WalkStep>& steps, const MirrorLimits& limits,
           MirrorTally& tally, std::set<std::string>& kept, MirrorPlace& place, MirrorPass pass) {
  struct Looked {
    WalkStep* step = nullptr;
    std::shared_ptr<FileLook> look;  // null for a folder held back
  };
  // Tells the look stage how much has been settled so far. It can lag behind, so settling works
  // from the tally itself.
  BudgetUse use;
  // Touched only by the take stage, which runs serially, so it needs no lock.
  std::size_t next = 0;
  // Bounds how many looked-at files wait in memory at once: four per thread, so 32 with eight
  // threads.
  auto tokens = static_cast<std::size_t>(4 * tbb::this_task_arena::max_concurrency());
  // Hands out pointers into steps, so the vector must not grow or shrink while the pipeline runs.
  auto take = [&](tbb::flow_control& control) -> WalkStep* {
    if (next == steps.size()) {
      control.stop();
      return nullptr;
    }
    return &steps[next++];
  };
  // Runs on several threads at once and therefore must not touch the tally, the kept set or the
  // manifest; those belong to settle.
  auto look = [&](WalkStep* step) {
    Looked looked{step, nullptr};
    if (!step->folder) {
      looked.look = std::make_shared<FileLook>(
          look_at_file(root_fd, step->rel, step->owned, limits, place.tree, &use));
    }
    return looked;
  };
  // Runs for one step at a time in walk order, which is why it can change the tally and kept
  // without locks.
  auto settle = [&](Looked looked) {
    if (std::optional<Skipped>& folder = looked.step->folder) {
      if (folder->reason == SkipReason::budget) tally.truncated = true;
      tally.skipped.push_back(std::move(*folder));
      return;
    }
    std::optional<MirroredFile> file =
        settle_verdict(std::move(*looked.look), limits, tally, place);
    // Without a file there is nothing to count or keep; what happens to an earlier copy is then up
    // to remove_stale.
    if (!file) return;
    tally.bytes += file->bytes;
    kept.insert(file->rel);
    tally.mirrored.push_back(std::move(*file));
    use.files.store(tally.mirrored.size());
    // Document bytes are taken out because this counter covers the other text only.
    use.text_bytes.store(tally.bytes - tally.document_bytes);
  };
  // The serial pass uses the same two functions on the calling thread, so both passes share one
  // set of rules.
  if (pass == MirrorPass::serial) {
    for (WalkStep& step : steps) settle(look(&step));
    return;
  }
  tbb::parallel_pipeline(
      tokens, tbb::make_filter<void, WalkStep*>(tbb::filter_mode::serial_in_order, take) &
                  tbb::make_filter<WalkStep*, Looked>(tbb::filter_mode::parallel, look) &
                  tbb::make_filter<Looked, void>(tbb::filter_mode::serial_in_order, settle));
}

// This project's earlier copies that the pass did not keep: listed in removed and, in a real
// run, deleted. Copies of other projects and files the mirror never wrote are not looked at.
void remove_stale(const std::set<std::string>& kept, const std::vector<std::string>& unlisted,
                  MirrorTally& tally, MirrorPlace& place) {
  auto below_unlisted = [&](const std::string& rel) {
    return std::any_of(unlisted.begin(), unlisted.end(), [&](const std::string& folder) {
      // The slash after the prefix is required, so "src2/a" is not taken to be below "src".
      return rel.size() > folder.size() && rel.compare(0, folder.size(), folder) == 0 &&
             rel[folder.size()] == '/';
    });
  };
  std::vector<std::string> gone;
  std::set<std::string> reported;
  for (const Skipped& s : tally.skipped) reported.insert(s.rel);
  for (const auto& [rel, owner] : place.manifest->files) {
    if (!mirror_same_root(owner, place.owner) || kept.count(rel) != 0) continue;
    if (below_unlisted(rel)) continue;
    std::optional<struct stat> there = place.tree == nullptr ? std::nullopt : place.tree->stat(rel);
    // A folder that now stands under the copy's name is not the copy, so it is neither listed as
    // removed nor deleted.
    bool present = there && !S_ISDIR(there->st_mode);
    // Changed in the mirror since it was written: the only place that edit is, so it stays.
    if (present && mirror_copy_edited(place, rel)) {
      // A path the pass already reported as skipped is not reported a second time.
      if (reported.count(rel) == 0) {
        tally.skipped.push_back({rel, SkipReason::unreadable, std::string(kEditedThere), {}});
      }
      continue;
    }
    if (present) tally.removed.push_back(rel);
    // A dry run lists what would go but leaves disk and manifest alone.
    if (place.dry_run) continue;
    // If the delete fails, the entry stays in the manifest, so the copy is still known as this
    // owner's and a later run can try again.
    if (present && !place.tree->remove_file(rel)) continue;
    gone.push_back(rel);
  }
  // Entries are forgotten only after the loop, as erasing them earlier would change the map being
  // walked. The tree is present here because gone fills up only in a real run, which does not
  // start without one.
  for (const std::string& rel : gone) {
    mirror_forget_copy(*place.manifest, rel);
    place.tree->remove_empty_parents(rel, kSessionsFolder);
  }
}

// Resolves links in the root path once; the walk and the file reads then go through this
// descriptor and not through the path.
base::UniqueFd open_root(std::string_view root) {
  fs::path canonical = canonical_or_same(fs::path(root));
  return base::UniqueFd(::open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

base::Outcome<MirrorTally> mirror_run(std::string_view root, std::string_view dest,
                                      const MirrorLimits& limits, bool dry_run,
                                      MirrorManifest& manifest, std::string_view owner,
                                      const CopyRecorder& record, MirrorPass pass) {
  using R = base::Outcome<MirrorTally>;
  base::Outcome<fs::path> resolved = mirror_check_destination(root, dest);
  if (!resolved) return R::failure(resolved.error());
  auto start = std::chrono::steady_clock::now();
  MirrorTally tally;
  tally.dry_run = dry_run;

  std::optional<DestTree> tree;
  // A dry run does not create the destination. If it cannot be opened then, the run goes on
  // without a tree and every earlier copy counts as absent.
  base::Outcome<DestTree> opened = DestTree::open(resolved.value(), !dry_run);
  if (opened) {
    tree.emplace(std::move(opened).value());
  } else if (!dry_run) {
    return R::failure("cannot create " + std::string(dest) + ": " + opened.error());
  }
  MirrorPlace place{tree ? &*tree : nullptr, &manifest, std::string(owner), dry_run, record};
  // A root that cannot be opened or listed says nothing about which files are gone: the run
  // fails before it removes anything.
  base::UniqueFd root_fd = open_root(root);
  if (!root_fd) {
    return R::failure("the project folder could not be listed: " + base::os_error_text(errno));
  }
  std::vector<WalkStep> steps;
  Walk w{root_fd.get(), limits, place, steps, {}, std::nullopt};
  walk(w, "", 0);
  if (w.root_error) return R::failure("the project folder could not be listed: " + *w.root_error);
  std::set<std::string> kept;
  judge(root_fd.get(), steps, limits, tally, kept, place, pass);
  // Must follow judge, since any owned copy missing from kept at this point is treated as stale.
  remove_stale(kept, w.unlisted, tally, place);
  if (!dry_run && tree) {
    tree->sweep_killed_writes();
    tree->sync();
  }

  tally.finished_at = base::unix_now_secs();
  tally.took_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count());
  // remove_stale adds to the skipped list after the walk, so the lists are sorted again. The
  // stable sort keeps entries with the same rel in the order they were added.
  auto by_rel = [](const auto& a, const auto& b) { return a.rel < b.rel; };
  std::stable_sort(tally.mirrored.begin(), tally.mirrored.end(), by_rel);
  std::stable_sort(tally.skipped.begin(), tally.skipped.end(), by_rel);
  std::stable_sort(tally.removed.begin(), tally.removed.end());
  return R::success(std::move(tally));
}

// Judges one path under the walk's name rules and copies it if it passes. The outcome fails for an
// unusable path or destination, while a file that is merely held back is a success carrying a
// Skipped.
base::Outcome<FileVerdict> mirror_verdict_checked(std::string_view root, std::string_view dest,
                                                  std::string_view rel, const MirrorLimits& limits,
                                                  MirrorManifest& manifest, std::string_view owner,
                                                  const CopyRecorder& record) {
  using R = base::Outcome<FileVerdict>;
  base::Outcome<fs::path> resolved = mirror_check_destination(root, dest);
  if (!resolved) return R::failure(resolved.error());
  std::string not_relative = "not a workspace-relative path: " + std::string(rel);
  if (rel.empty() || rel.find("..") != std::string_view::npos || rel.front() == '/') {
    return R::failure(not_relative);
  }
  // Each name on the way is tested, not just the last, because the walk would not have entered a
  // skipped folder above the file either.
  for (const std::string& piece : rel_names(rel)) {
    if (search::workspace_name_skipped(piece)) {
      return R::failure("not a mirrored path: " + std::string(rel));
    }
  }
  base::UniqueFd root_fd = open_root(root);
  if (!root_fd) return R::failure(not_relative);
  // The source must be reached without a link on the way: a rel through a link to a folder
  // outside the project would upload outside files.
  workspace::WorkspaceFile probe = workspace::open_below(root_fd.get(), std::string(rel), O_RDONLY);
  // Only failures that show a link or a way out of the root are refused here. Others, such as a
  // missing file, go on to mirror_verdict.
  if (!probe && probe.failure == workspace::WorkspaceOpenFailure::escapes) {
    return R::failure(not_relative);
  }
  if (!probe && probe.failure == workspace::WorkspaceOpenFailure::system && probe.error == ELOOP) {
    return R::failure(not_relative);
  }
  base::Outcome<DestTree> tree = DestTree::open(resolved.value(), true);
  if (!tree) return R::failure("cannot create " + std::string(dest) + ": " + tree.error());
  MirrorTally tally;
  MirrorPlace place{&tree.value(), &manifest, std::string(owner), false, record};
  if (auto file = mirror_verdict(root_fd.get(), rel, limits, tally, place)) {
    return R::success(FileVerdict(std::move(*file)));
  }
  // Covers the case where neither a file nor a reason came back, so the caller still gets a
  // verdict.
  if (tally.skipped.empty()) {
    return R::success(
        FileVerdict(Skipped{std::string(rel), SkipReason::unreadable, "no verdict", {}}));
  }
  // The tally was new for this call, so its last entry is about this path.
  return R::success(FileVerdict(tally.skipped.back()));
}

// Returns the resolved path only for an existing folder that is not a link, is not the root and
// sits directly inside a folder of the fixed name below; anything else gives nullopt.
std::optional<fs::path> mirror_owned_folder(std::string_view dest) {
  // Trailing slashes have to go before lstat, which would otherwise follow a link and report the
  // folder behind it.
  std::string text(dest);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  auto folder_not_link = [](const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  if (text.empty() || text.front() != '/' || !folder_not_link(text)) return std::nullopt;
  fs::path resolved = mirror_resolve_destination(fs::path(text));
  // Only the root is its own parent, so the second test rules it out.
  if (!folder_not_link(resolved) || resolved.parent_path() == resolved) return std::nullopt;
  if (resolved.parent_path().filename() != "Quorvane") return std::nullopt;
  return resolved;
}

// Deletes the owner's unedited copies and the listed notes, then counts what is left. Copies of
// other owners stay, both on disk and in the manifest.
base::Outcome<RemovedMirror> mirror_remove_owned(const fs::path& resolved_dest,
                                                 MirrorManifest& manifest, std::string_view owner) {
  using R = base::Outcome<RemovedMirror>;
  base::Outcome<DestTree> opened = DestTree::open(resolved_dest, false);
  if (!opened) return R::failure(opened.error());
  const DestTree& tree = opened.value();
  MirrorPlace place{&tree, &manifest, std::string(owner), false, {}};
  RemovedMirror result;
  std::vector<std::string> done;
  for (const auto& [rel, who] : manifest.files) {
    if (!mirror_same_root(who, owner)) continue;
    // An edited copy may be the only place its changes exist, so it stays on disk and in the
    // manifest.
    if (mirror_copy_edited(place, rel)) {
      ++result.edited;
      continue;
    }
    tree.remove_file(rel);
    tree.remove_empty_parents(rel, "");
    done.push_back(rel);
  }
  // Done after the loop, because forgetting an entry changes the map the loop walks.
  for (const std::string& rel : done) mirror_forget_copy(manifest, rel);
  // The manifest stores no owner for notes, so they are all removed, whoever owner is.
  for (const std::string& note : manifest.notes) {
    std::string rel = std::string(kSessionsFolder) + "/" + note;
    tree.remove_file(rel);
    tree.remove_empty_parents(rel, "");
  }
  manifest.notes.clear();

  // Walks what is left with a stack of folders still to list. Links are counted but not entered,
  // so nothing outside the mirror is counted; edited copies are counted here as well as in edited.
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    std::string rel = pending.back();
    pending.pop_back();
    for (const DestEntry& entry : tree.list(rel)) {
      std::string child = rel.empty() ? entry.name : rel + "/" + entry.name;
      if (entry.folder && !entry.link) {
        pending.push_back(child);
      } else {
        ++result.kept;
      }
    }
  }
  // Kept counts no folders, so leftover empty ones are caught by the second test. rmdir removes
  // only an empty folder, so a file that arrives after the test is not lost.
  if (result.kept == 0 && tree.list("").empty()) {
    ::rmdir(resolved_dest.c_str());
  }
  return R::success(result);
}

}  // namespace qor::mirror
