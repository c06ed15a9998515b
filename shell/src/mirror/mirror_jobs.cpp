/*
 * Copies a project's files into a destination folder, reports on the copies, and takes them away
 * again. A job looks up the project's record in mirrors.json, and the jobs that write, judge or
 * delete copies then go through with_manifest, which holds the destination's lock and hands over
 * the manifest of copies. State shared between calls lives on disk, in the record list and the
 * manifests, so each call loads it afresh. A project has to be enabled before refresh, prepare or
 * session_note will do work on it. Trouble leaves a job through fail(), apart from the cases that
 * are logged or put into the reply.
 */
#include "mirror/mirror_jobs.h"

#include <sys/stat.h>

#include <functional>
#include <system_error>

#include "core/app_identity.h"
#include "core/app_log.h"
#include "core/command.h"
#include "qor/base/app_data.h"
#include "qor/base/json_writer.h"
#include "qor/base/time.h"
#include "qor/base/utf8.h"
#include "qor/mirror/config_store.h"
#include "qor/mirror/culvex.h"
#include "qor/mirror/diff.h"
#include "qor/mirror/manifest.h"
#include "qor/mirror/onedrive.h"
#include "qor/mirror/policy.h"
#include "qor/mirror/records.h"

namespace qor::shell::mirror_jobs {

namespace fs = std::filesystem;
using namespace qor::mirror;

namespace {

constexpr std::string_view kNotSetUp = "the mirror is not set up for this project";
constexpr std::string_view kOff = "the mirror is off for this project";

fs::path config_path() { return app_data() / "mirrors.json"; }

void store_warning(const std::string& message) { app_log("state", LogLevel::warn, message); }

// The result is a snapshot. Jobs that change a record go through mirror_config_update instead of
// writing this list back, so they don't overwrite what another job saved in between.
std::vector<MirrorConfig> load_configs() {
  return mirror_config_load(config_path(), store_warning);
}

// Being noreturn, it lets callers dereference an optional or outcome right after the check that
// calls it.
[[noreturn]] void fail(std::string sentence) { throw CommandError(sentence); }

// Runs `work` on the manifest of the destination while holding its lock, and saves it after.
// While it runs, each new copy is noted in the manifest's journal before it is written (the
// recorder handed to `work`; empty when nothing is saved), so that a run killed part-way leaves
// no copy that the mirror would later take for someone else's.
void with_manifest(const fs::path& resolved_dest, bool save,
                   const std::function<void(MirrorManifest&, const CopyRecorder&)>& work) {
  // The record is found by the resolved destination and not by project, so every job that resolves
  // to the same folder meets the same lock and the same manifest.
  fs::path file = mirror_manifest_path(app_data(), resolved_dest);
  std::string error;
  // Held until this function returns, so loading, work and saving are one step for other runs on
  // this destination.
  std::optional<StoreLock> lock = StoreLock::take(file, &error);
  if (!lock) fail("could not lock the mirror's record of its files: " + error);
  std::optional<MirrorManifest> manifest = load_manifest(file, &error);
  // Without the record every copy would count as someone else's: changes held back for ever,
  // nothing stale removed, nothing deleted on disable, and the record itself replaced by an
  // empty one. The run stops and the file is left as it is.
  if (!manifest) {
    fail("the mirror's record of the files it wrote could not be read (" + error +
         "); nothing was changed");
  }
  ManifestJournal journal(file);
  // The recorder refers to `journal` on this stack frame, so `work` must not keep it after
  // returning.
  CopyRecorder record;
  if (save) {
    record = [&](std::string_view rel, std::string_view owner) {
      return journal.record(rel, owner);
    };
  }
  // If `work` throws, the save below is skipped and the journal entries are what remains of the
  // run's new copies.
  work(*manifest, record);
  if (save) {
    // A failed save is logged and not thrown, because the files in the destination have already
    // been changed and the job's own result still holds.
    if (auto failed = save_manifest(file, *manifest)) {
      app_log("mirror", LogLevel::warn,
              "the record of what the mirror wrote was not saved: " + *failed);
    }
  }
}

// Resolves the destination first, because the manifest is looked up by the resolved path. A
// refused destination or a failed run comes back as a failure, while lock or manifest trouble is
// thrown by with_manifest, so callers meet both kinds. A dry run also passes save as false, which
// leaves the manifest unsaved and the recorder empty.
base::Outcome<MirrorTally> run_into(const std::string& root, const std::string& dest, bool dry,
                                    const std::string& owner) {
  base::Outcome<fs::path> resolved = mirror_check_destination(root, dest);
  if (!resolved) return base::Outcome<MirrorTally>::failure(resolved.error());
  // Filled by the callback. with_manifest either calls it once or throws, so the optional is set
  // whenever the return below is reached.
  std::optional<base::Outcome<MirrorTally>> result;
  with_manifest(resolved.value(), !dry, [&](MirrorManifest& manifest, const CopyRecorder& record) {
    result = mirror_run(root, dest, MirrorLimits{}, dry, manifest, owner, record);
  });
  return std::move(*result);
}

void log_held_back(const std::vector<Skipped>& skipped) {
  for (const Skipped& s : skipped) {
    if (skip_reason_notable(s.reason)) {
      app_log("mirror", LogLevel::warn, "held back " + s.rel + ": " + s.detail);
    }
  }
}

// What status_json prints, gathered beforehand. `dest` stays empty when the project has no
// recorded folder and no sync root was found.
struct Status {
  std::string root;
  std::optional<MirrorConfig> record;
  std::string dest;
  std::string slug;
  std::optional<SyncRoot> sync_root;
  CulvexState culvex;
};

// Only gathers facts and creates nothing: `dest` is either the recorded folder or a suggestion
// that enable may take up.
Status build_status(const std::string& root) {
  EnvReader env = process_env();
  std::vector<MirrorConfig> list = load_configs();
  Status s;
  s.root = root;
  // A Culvex destination comes before OneDrive, and among several OneDrive folders the first one
  // found is used.
  s.sync_root = culvex_destination_label(app_data(), env);
  if (!s.sync_root) {
    std::vector<SyncRoot> found = mirror_find_onedrive(env);
    if (!found.empty()) s.sync_root = found.front();
  }
  s.record = mirror_config_find(list, root);
  // The recorded folder wins even when the mirror is switched off, so enabling again without
  // naming a folder starts from the earlier one.
  if (s.record && !s.record->dest.empty()) {
    s.slug = s.record->slug;
    s.dest = s.record->dest;
  } else if (!s.sync_root) {
    // Without a sync root only the folder name can be worked out. The empty `dest` is what
    // choose_destination turns into its error.
    s.slug = mirror_clean_folder_name(mirror_project_folder_name(root));
  } else {
    DefaultDestination d = mirror_default_destination(list, root, s.sync_root->path);
    s.slug = d.slug;
    s.dest = d.dest;
  }
  s.culvex = culvex_status(env);
  return s;
}

// Without a record, `enabled` is false, `consentedAt` is 0 and `last` is null. `syncMissing` and
// `destExists` are independent: a project recorded in an existing folder, on a machine where no
// sync root is found, reports both as true.
std::string status_json(const Status& s) {
  base::JsonWriter out;
  out.begin_object().key("root").string(s.root);
  out.key("enabled").boolean(s.record && s.record->enabled).key("dest").string(s.dest);
  out.key("slug").string(s.slug).key("consentedAt").number(s.record ? s.record->consented_at : 0);
  out.key("last");
  if (s.record && s.record->last) {
    write_summary(out, *s.record->last);
  } else {
    out.null();
  }
  out.key("syncRoot");
  if (s.sync_root) {
    write_sync_root(out, *s.sync_root);
  } else {
    out.null();
  }
  std::error_code ec;
  out.key("syncMissing").boolean(!s.sync_root);
  // With the error code passed in, a folder that can't be examined counts as not there instead of
  // throwing out of the status call.
  out.key("destExists").boolean(!s.dest.empty() && fs::is_directory(s.dest, ec));
  out.key("culvex");
  write_culvex_state(out, s.culvex);
  out.key("viaCulvex").boolean(!s.dest.empty() && culvex_dest_in_staging(app_data(), s.dest));
  out.end_object();
  return std::move(out).take();
}

// An empty string counts as no choice, just like an absent one; then the recorded folder or the
// suggestion from build_status is used.
std::string choose_destination(const std::string& root, const std::optional<std::string>& dest) {
  if (dest && !dest->empty()) return *dest;
  std::string chosen = build_status(root).dest;
  if (chosen.empty()) {
    fail("No OneDrive folder was found on this machine. Choose a folder to mirror into.");
  }
  return chosen;
}

std::string json_string(std::string_view text) {
  std::string out;
  base::append_json_string(out, text);
  return out;
}

// Gives a copy of the record whether or not the mirror is on. refresh tests `enabled` itself, and
// the pull jobs work either way.
MirrorConfig record_of(const std::string& root) {
  std::optional<MirrorConfig> record = mirror_config_find(load_configs(), root);
  if (!record) fail(std::string(kNotSetUp));
  return *record;
}

}  // namespace

fs::path app_data() { return base::app_data_dir(kAppIdentifier); }

std::string status(const std::string& root) { return status_json(build_status(root)); }

// The record is saved last, after the folder is made and the copies are written. A failure on the
// way therefore leaves mirrors.json as it was, though the folder and some copies may already
// exist.
std::string enable(const std::string& root, const std::optional<std::string>& given) {
  // One enable at a time, from choosing the folder to recording it: two projects of one name
  // would otherwise both take <sync root>/Quorvane/<name> before either record names it.
  std::string error;
  // This lock has a name of its own because run_into takes the manifest's lock while this one is
  // still held.
  std::optional<StoreLock> enabling = StoreLock::take(app_data() / "mirror-enable", &error);
  if (!enabling) fail("could not lock the mirror's records: " + error);
  std::vector<MirrorConfig> list = load_configs();
  std::string chosen = choose_destination(root, given);
  std::string dest = mirror_unshared_destination(list, root, chosen);
  // Checked before the folder is created, so that a refused destination leaves no empty folder
  // behind. run_into checks again and works with the path resolved at that point.
  base::Outcome<fs::path> checked = mirror_check_destination(root, dest);
  if (!checked) fail(checked.error());
  std::error_code ec;
  fs::create_directories(fs::path(dest), ec);
  if (ec) fail("cannot create " + dest + ": " + ec.message());
  EnvReader env = process_env();
  // Pairing comes before the first copy, and a failure ends the job here. In refresh the same call
  // follows the copy and a failure is only logged.
  if (culvex_dest_in_staging(app_data(), dest)) {
    if (auto failed = culvex_pair_and_sync(app_data(), env)) fail(*failed);
  }
  std::optional<MirrorConfig> record = mirror_config_find(list, root);
  std::string slug;
  // The slug follows the folder really used. If `chosen` ends in "app" and `dest` came back ending
  // in "app-2", the slug is "app-2"; if the folder is the one already recorded, its slug is kept;
  // otherwise the project's default name is taken.
  if (dest != chosen) {
    slug = fs::path(dest).filename().string();
  } else if (record && !record->slug.empty() && record->dest == dest) {
    slug = record->slug;
  } else {
    // Only the name is wanted here, so the sync root is left empty and the `dest` of the answer is
    // ignored.
    slug = mirror_default_destination(list, root, "").slug;
  }

  // The owner given here is also stored as the record's root, and refresh passes that root as
  // owner, so later runs name the same owner for these copies.
  base::Outcome<MirrorTally> tally = run_into(root, dest, false, root);
  if (!tally) fail(tally.error());

  MirrorConfig fresh;
  fresh.root = root;
  fresh.enabled = true;
  fresh.dest = dest;
  fresh.slug = slug;  // no other enable ran since `list` was read (the lock above)
  fresh.consented_at = base::unix_now_secs();
  fresh.last = mirror_summary_of(tally.value());
  // The callback works on the list as it stands at saving time, so changes to other projects made
  // during the copy are kept. `saved` carries an error text, so having a value means failure.
  auto saved =
      mirror_config_update(config_path(), store_warning, [&](std::vector<MirrorConfig>& now) {
        for (MirrorConfig& c : now) {
          if (mirror_same_root(c.root, root)) {
            // Replacing the matching entry, and appending only when there is none, avoids adding a
            // second record for the same root.
            c = fresh;
            return true;
          }
        }
        now.push_back(fresh);
        return true;
      });
  if (saved) fail(*saved);
  // Logged as a warning although nothing failed, because the line tells who can now read the
  // copies.
  app_log("mirror", LogLevel::warn,
          "conversation mirror ON for " + root + ": " +
              std::to_string(tally.value().mirrored.size()) + " files copied to " + dest +
              " \xe2\x80\x94 these files are now readable by Microsoft Copilot and anyone with "
              "access to that folder");
  log_held_back(tally.value().skipped);
  return tally_json(tally.value());
}

std::string preview(const std::string& root, const std::optional<std::string>& given) {
  std::string dest = choose_destination(root, given);
  base::Outcome<MirrorTally> tally = run_into(root, dest, true, root);
  if (!tally) fail(tally.error());
  return tally_json(tally.value());
}

std::string refresh(const std::string& root) {
  MirrorConfig record = record_of(root);
  if (!record.enabled) fail(std::string(kOff));
  base::Outcome<MirrorTally> tally = run_into(root, record.dest, false, record.root);
  if (!tally) fail(tally.error());
  if (culvex_dest_in_staging(app_data(), record.dest)) {
    // The sync follows the copying so that it can pick up the files just written. A failure is
    // only logged, since the copies stand without it.
    if (auto failed = culvex_pair_and_sync(app_data(), process_env())) {
      app_log("mirror", LogLevel::warn, "the copy is written, but " + *failed);
    }
  }
  MirrorSummary summary = mirror_summary_of(tally.value());
  auto saved =
      mirror_config_update(config_path(), store_warning, [&](std::vector<MirrorConfig>& now) {
        for (MirrorConfig& c : now) {
          if (mirror_same_root(c.root, root)) {
            // Only the summary is changed on the current record. If disable ran during the copy,
            // `enabled` stays false instead of being set back from the older `record`.
            c.last = summary;
            return true;
          }
        }
        // The project's record disappeared while the copy ran, so the one loaded at the start is
        // added again with its new summary.
        record.last = summary;
        now.push_back(record);
        return true;
      });
  if (saved) fail(*saved);
  log_held_back(tally.value().skipped);
  return tally_json(tally.value());
}

// Switches the mirror off before deleting anything, so refresh and prepare already see it as off
// even if the removal fails. A project without a record is no error: the current status is
// returned.
std::string disable(const std::string& root, bool remove) {
  std::optional<MirrorConfig> found;
  auto saved =
      mirror_config_update(config_path(), store_warning, [&](std::vector<MirrorConfig>& now) {
        for (MirrorConfig& c : now) {
          if (mirror_same_root(c.root, root)) {
            c.enabled = false;
            // Copied out because `c` belongs to the list of the update, while the folder and root
            // are needed after it.
            found = c;
            return true;
          }
        }
        return false;
      });
  if (saved) fail(*saved);
  if (found && remove && !found->dest.empty()) {
    const std::string& dest = found->dest;
    // Deletion goes ahead only in a folder that is recognised as the mirror's own. A refusal here
    // still leaves the mirror switched off.
    std::optional<fs::path> owned = mirror_owned_folder(dest);
    if (!owned) fail("refusing to delete " + dest + ": it is not an Quorvane mirror folder");
    const fs::path& resolved = *owned;
    std::optional<base::Outcome<RemovedMirror>> removed;
    // Saving is on so that the manifest is stored after the removal. The outcome is examined only
    // afterwards, so a removal that reports failure has its manifest saved too.
    with_manifest(resolved, true, [&](MirrorManifest& manifest, const CopyRecorder&) {
      removed = mirror_remove_owned(resolved, manifest, found->root);
    });
    if (!removed->ok()) fail(removed->error());
    app_log("mirror", LogLevel::info, "removed the local mirror at " + dest);
    if (std::uint64_t kept = removed->value().kept; kept > 0) {
      app_log(
          "mirror", LogLevel::info,
          "kept " + std::to_string(kept) + " files in " + dest + " that the mirror did not write");
    }
  }
  return status(root);
}

// The reply grows with what is known: `active` false when the mirror is off, an empty `rel` for a
// path outside the project, `rel` with `mirrored` false for an inside file without a copy, and
// `skipped` only when there is a reason to show.
std::string file(const std::string& root, const std::string& path) {
  auto reply = [](bool active, std::string_view rel, bool mirrored, const Skipped* skipped) {
    base::JsonWriter out;
    out.begin_object().key("active").boolean(active).key("rel").string(rel);
    out.key("mirrored").boolean(mirrored);
    if (skipped) {
      out.key("skipped");
      write_skipped(out, *skipped);
    }
    out.end_object();
    return std::move(out).take();
  };
  std::optional<MirrorConfig> record = mirror_config_find(load_configs(), root);
  if (!record || !record->enabled) return reply(false, "", false, nullptr);
  std::error_code ec;
  // Both paths are made canonical, so a symbolic link in one of them doesn't make an inside file
  // look like an outside one. Where that fails, for instance for a missing file, the path is used
  // as given.
  fs::path resolved_root = fs::canonical(root, ec);
  if (ec) resolved_root = root;
  fs::path resolved_path = fs::canonical(path, ec);
  if (ec) resolved_path = path;
  fs::path relative = resolved_path.lexically_relative(resolved_root);
  // With root /w/app, /w/app/src/a.c gives src/a.c and goes on, /w/lib/b.c gives ../lib/b.c and is
  // outside, and the root itself gives "." and is no file. An empty result means the two paths
  // can't be related.
  if (relative.empty() || *relative.begin() == ".." || relative == ".") {
    return reply(true, "", false, nullptr);
  }
  std::string rel = base::utf8_decode_lossy(relative.generic_string());
  base::Outcome<fs::path> checked = mirror_check_destination(resolved_root.string(), record->dest);
  if (!checked) return reply(true, rel, false, nullptr);
  std::optional<base::Outcome<FileVerdict>> verdict;
  with_manifest(checked.value(), true, [&](MirrorManifest& manifest, const CopyRecorder& note) {
    verdict = mirror_verdict_checked(resolved_root.string(), record->dest, rel, MirrorLimits{},
                                     manifest, record->root, note);
  });
  if (!verdict->ok()) return reply(true, rel, false, nullptr);
  if (const auto* s = std::get_if<Skipped>(&verdict->value())) {
    log_held_back({*s});
    return reply(true, s->rel, false, s);
  }
  return reply(true, std::get<MirroredFile>(verdict->value()).rel, true, nullptr);
}

// Gives one entry per requested path, in the same order. A file that can't be mirrored carries its
// reason in `why` and doesn't stop the rest.
std::string prepare(const std::string& root, const std::vector<std::string>& rels) {
  // Taken once, so a `changedAt` that falls back to the current time equals the `now` of the
  // reply.
  std::uint64_t now = base::unix_now_secs();
  std::optional<MirrorConfig> record = mirror_config_find(load_configs(), root);
  base::JsonWriter out;
  if (!record || !record->enabled) {
    out.begin_object().key("active").boolean(false).key("cloud").string("").key("slug").string("");
    out.key("files").begin_array().end_array().key("now").number(now).end_object();
    return std::move(out).take();
  }
  // An absent `uploaded` means the state is unknown and is written as null. `changed_at` stays 0
  // for an entry that isn't ok.
  struct Entry {
    std::string rel;
    bool ok = false;
    std::uint64_t changed_at = 0;
    std::optional<bool> uploaded;
    std::optional<std::string> why;
  };
  std::error_code ec;
  fs::path project = fs::canonical(root, ec);
  if (ec) project = root;
  const std::string& dest = record->dest;
  EnvReader env = process_env();
  bool via_culvex = culvex_dest_in_staging(app_data(), dest);
  std::vector<Entry> entries;
  auto judge = [&](MirrorManifest* manifest, const CopyRecorder& note) {
    for (const std::string& rel : rels) {
      // Used when the destination was refused: each file still gets its verdict and reason,
      // against an empty manifest that is dropped afterwards.
      MirrorManifest scratch;
      base::Outcome<FileVerdict> verdict =
          mirror_verdict_checked(project.string(), dest, rel, MirrorLimits{},
                                 manifest ? *manifest : scratch, record->root, note);
      Entry e;
      e.rel = rel;
      if (!verdict) {
        e.why = verdict.error();
      } else if (const auto* s = std::get_if<Skipped>(&verdict.value())) {
        e.why = s->detail;
        log_held_back({*s});
      } else {
        e.rel = std::get<MirroredFile>(verdict.value()).rel;
        e.ok = true;
        struct stat st {};
        fs::path copy = fs::path(dest) / e.rel;
        // The time is that of the copy, not of the project's file. A failed stat or a time before
        // 1970 gives `now`; cast to unsigned, a negative time would become a huge number.
        e.changed_at = ::stat(copy.c_str(), &st) == 0 && st.st_mtim.tv_sec >= 0
                           ? static_cast<std::uint64_t>(st.st_mtim.tv_sec)
                           : now;
        if (!via_culvex)
          e.uploaded = mirror_uploaded_state(copy.string(), default_placeholder_probe());
      }
      entries.push_back(std::move(e));
    }
  };
  base::Outcome<fs::path> checked = mirror_check_destination(project.string(), dest);
  if (checked) {
    with_manifest(checked.value(), true, [&](MirrorManifest& manifest, const CopyRecorder& note) {
      judge(&manifest, note);
    });
  } else {
    judge(nullptr, {});
  }
  // Runs after all copies are made and the manifest lock is released. The sync request goes out
  // first and its answer is ignored; the state request that follows supplies the upload states.
  if (via_culvex) {
    (void)culvex_request(env, "sync", nullptr);
    nlohmann::json paths = nlohmann::json::array();
    for (const Entry& e : entries) {
      if (e.ok) paths.push_back(base::utf8_decode_lossy((fs::path(dest) / e.rel).string()));
    }
    base::Outcome<nlohmann::json> state = culvex_request(env, "state", {{"paths", paths}});
    std::vector<std::optional<bool>> uploaded =
        culvex_upload_states(state ? state.value() : nlohmann::json(), paths.size());
    std::size_t j = 0;
    for (Entry& e : entries) {
      // `j` counts only ok entries, just as `paths` was filled. For ok, failed, ok there are two
      // paths, and the third entry takes uploaded[1]. This needs one state per path, also when the
      // state request failed.
      if (e.ok) e.uploaded = uploaded[j++];
    }
  }
  out.begin_object().key("active").boolean(true).key("cloud").string("Quorvane/" + record->slug);
  out.key("slug").string(record->slug).key("files").begin_array();
  for (const Entry& e : entries) {
    out.begin_object().key("rel").string(e.rel).key("ok").boolean(e.ok);
    out.key("changedAt").number(e.changed_at).key("uploaded");
    if (e.uploaded) {
      out.boolean(*e.uploaded);
    } else {
      out.null();
    }
    if (e.why) out.key("why").string(*e.why);
    out.end_object();
  }
  out.end_array().key("now").number(now).end_object();
  return std::move(out).take();
}

// The answer must be JSON text, so success without a value is the literal null.
std::string open_culvex() {
  if (auto failed = culvex_open(process_env())) fail(*failed);
  return "null";
}

std::string culvex_page() {
  if (auto failed = culvex_open_web_page()) fail(*failed);
  return "null";
}

// Culvex first, then the OneDrive folders as found, which is the order build_status prefers them
// in.
std::string sync_roots() {
  EnvReader env = process_env();
  base::JsonWriter out;
  out.begin_array();
  if (auto culvex = culvex_destination_label(app_data(), env)) write_sync_root(out, *culvex);
  for (const SyncRoot& r : mirror_find_onedrive(env)) write_sync_root(out, r);
  out.end_array();
  return std::move(out).take();
}

// Works out the folder for a sync root the user picked; nothing is created or recorded.
std::string destination(const std::string& root, const std::string& sync_root) {
  if (sync_root.empty()) fail("no folder given");
  return json_string(mirror_default_destination(load_configs(), root, sync_root).dest);
}

std::string session_note(const std::string& root, const SessionNoteInput& note) {
  std::optional<MirrorConfig> record = mirror_config_find(load_configs(), root);
  if (!record || !record->enabled) fail(std::string(kOff));
  // Tested after cleaning, so a date or id of which nothing is left is refused like an empty one.
  if (mirror_session_id_clean(note.date, 32).empty() ||
      mirror_session_id_clean(note.id, 32).empty()) {
    fail("a session note needs a date and an id");
  }
  // The resolved path serves to find the manifest and its lock; the note itself is written by way
  // of the path as recorded.
  fs::path resolved = mirror_resolve_destination(record->dest);
  std::optional<base::Outcome<std::string>> written;
  with_manifest(resolved, true, [&](MirrorManifest& manifest, const CopyRecorder&) {
    written = mirror_write_session_note(record->dest, note, manifest);
  });
  if (!written->ok()) fail(written->error());
  return json_string(written->value());
}

// Compares the destination with the project without taking the manifest or its lock.
std::string pull_preview(const std::string& root) {
  MirrorConfig record = record_of(root);
  return changes_json(mirror_pull_changes(record.dest, root));
}

std::string pull_read(const std::string& root, const std::string& rel) {
  MirrorConfig record = record_of(root);
  base::Outcome<std::string> text = mirror_pull_read(record.dest, rel);
  if (!text) fail(text.error());
  return json_string(text.value());
}

}  // namespace qor::shell::mirror_jobs
