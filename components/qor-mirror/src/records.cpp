#include "qor/mirror/records.h"

#include <array>
#include <filesystem>

#include "qor/base/text_case.h"

namespace qor::mirror {

namespace {

constexpr std::array<std::string_view, 8> kReasonNames = {
    "notAllowed", "noise", "refused", "secret", "tooLarge", "binary", "budget", "unreadable"};

constexpr std::array<std::string_view, 4> kSkippedKeys = {"rel", "reason", "detail", "line"};
constexpr base::JsonRecordShape kSkippedShape{"Skipped", kSkippedKeys, 0b0111};

constexpr std::array<std::string_view, 8> kSummaryKeys = {
    "finishedAt", "mirrored", "written", "skipped", "removed", "bytes", "truncated", "notable"};
constexpr base::JsonRecordShape kSummaryShape{"MirrorSummary", kSummaryKeys, 0b01111111};

constexpr std::array<std::string_view, 6> kConfigKeys = {"root", "enabled",     "dest",
                                                         "slug", "consentedAt", "last"};
constexpr base::JsonRecordShape kConfigShape{"MirrorConfig", kConfigKeys, 0b001111};

Skipped read_skipped(base::JsonIn& in) {
  Skipped s;
  base::read_record(in, kSkippedShape, [&](std::size_t field) {
    switch (field) {
      case 0:
        s.rel = in.read_string();
        break;
      case 1: {
        std::string name = in.read_string();
        bool found = false;
        for (std::size_t i = 0; i < kReasonNames.size(); ++i) {
          if (kReasonNames[i] == name) {
            s.reason = static_cast<SkipReason>(i);
            found = true;
          }
        }
        if (!found) in.fail("unknown variant `" + name + "`, expected a skip reason");
        break;
      }
      case 2:
        s.detail = in.read_string();
        break;
      default:
        if (in.peek() == base::JsonKind::null) {
          in.read_null();
        } else {
          s.line = in.read_u64();
        }
    }
  });
  return s;
}

MirrorSummary read_summary(base::JsonIn& in) {
  MirrorSummary s;
  base::read_record(in, kSummaryShape, [&](std::size_t field) {
    switch (field) {
      case 0:
        s.finished_at = in.read_u64();
        break;
      case 1:
        s.mirrored = in.read_u64();
        break;
      case 2:
        s.written = in.read_u64();
        break;
      case 3:
        s.skipped = in.read_u64();
        break;
      case 4:
        s.removed = in.read_u64();
        break;
      case 5:
        s.bytes = in.read_u64();
        break;
      case 6:
        s.truncated = in.read_bool();
        break;
      default:
        in.begin_array();
        while (in.next_element()) s.notable.push_back(read_skipped(in));
    }
  });
  return s;
}

MirrorConfig read_config(base::JsonIn& in) {
  MirrorConfig c;
  base::read_record(in, kConfigShape, [&](std::size_t field) {
    switch (field) {
      case 0:
        c.root = in.read_string();
        break;
      case 1:
        c.enabled = in.read_bool();
        break;
      case 2:
        c.dest = in.read_string();
        break;
      case 3:
        c.slug = in.read_string();
        break;
      case 4:
        c.consented_at = in.read_u64();
        break;
      default:
        if (in.peek() == base::JsonKind::null) {
          in.read_null();
        } else {
          c.last = read_summary(in);
        }
    }
  });
  return c;
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string_view skip_reason_name(SkipReason reason) {
  return kReasonNames[static_cast<std::size_t>(reason)];
}

bool skip_reason_notable(SkipReason reason) {
  return reason == SkipReason::refused || reason == SkipReason::secret ||
         reason == SkipReason::budget || reason == SkipReason::unreadable;
}

std::string_view confidence_name(SyncRootConfidence confidence) {
  constexpr std::array<std::string_view, 4> names = {"commercial", "personal", "guessed",
                                                     "configured"};
  return names[static_cast<std::size_t>(confidence)];
}

void write_skipped(base::JsonWriter& out, const Skipped& s) {
  out.begin_object().key("rel").string(s.rel).key("reason").string(skip_reason_name(s.reason));
  out.key("detail").string(s.detail);
  if (s.line) out.key("line").number(*s.line);
  out.end_object();
}

void write_summary(base::JsonWriter& out, const MirrorSummary& s) {
  out.begin_object().key("finishedAt").number(s.finished_at).key("mirrored").number(s.mirrored);
  out.key("written").number(s.written).key("skipped").number(s.skipped);
  out.key("removed").number(s.removed).key("bytes").number(s.bytes);
  out.key("truncated").boolean(s.truncated).key("notable").begin_array();
  for (const Skipped& n : s.notable) write_skipped(out, n);
  out.end_array().end_object();
}

void write_config(base::JsonWriter& out, const MirrorConfig& c) {
  out.begin_object().key("root").string(c.root).key("enabled").boolean(c.enabled);
  out.key("dest").string(c.dest).key("slug").string(c.slug);
  out.key("consentedAt").number(c.consented_at).key("last");
  if (c.last) {
    write_summary(out, *c.last);
  } else {
    out.null();
  }
  out.end_object();
}

void write_sync_root(base::JsonWriter& out, const SyncRoot& r) {
  out.begin_object().key("path").string(r.path).key("label").string(r.label);
  out.key("confidence").string(confidence_name(r.confidence)).key("source").string(r.source);
  out.end_object();
}

std::string tally_json(const MirrorTally& t) {
  base::JsonWriter out;
  out.begin_object().key("mirrored").begin_array();
  for (const MirroredFile& m : t.mirrored) {
    out.begin_object().key("rel").string(m.rel).key("bytes").number(m.bytes);
    out.key("written").boolean(m.written).end_object();
  }
  out.end_array().key("skipped").begin_array();
  for (const Skipped& s : t.skipped) write_skipped(out, s);
  out.end_array().key("removed").begin_array();
  for (const std::string& r : t.removed) out.string(r);
  out.end_array().key("bytes").number(t.bytes).key("truncated").boolean(t.truncated);
  out.key("dryRun").boolean(t.dry_run).key("finishedAt").number(t.finished_at);
  out.key("tookMs").number(t.took_ms).end_object();
  return std::move(out).take();
}

std::string configs_text(const std::vector<MirrorConfig>& configs) {
  base::JsonWriter out(base::JsonWriter::Layout::pretty);
  out.begin_array();
  for (const MirrorConfig& c : configs) write_config(out, c);
  out.end_array();
  return std::move(out).take();
}

base::JsonResult<std::vector<MirrorConfig>> parse_configs(std::string_view text) {
  return base::json_from_text(text, [](base::JsonIn& in) {
    std::vector<MirrorConfig> list;
    in.begin_array();
    while (in.next_element()) list.push_back(read_config(in));
    return list;
  });
}

bool mirror_same_root(std::string_view a, std::string_view b) {
  return without_trailing_slashes(a) == without_trailing_slashes(b);
}

bool mirror_same_root_windows(std::string_view a, std::string_view b) {
  auto fold = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) {
      if (c == '\\') c = '/';
    }
    return base::to_lower(without_trailing_slashes(out));
  };
  return fold(a) == fold(b);
}

std::optional<MirrorConfig> mirror_config_find(const std::vector<MirrorConfig>& list,
                                               std::string_view root) {
  for (const MirrorConfig& c : list) {
    if (mirror_same_root(c.root, root)) return c;
  }
  return std::nullopt;
}

std::string mirror_project_folder_name(std::string_view root) {
  // The last normal component as the path library sees it: trailing separators do not count,
  // and a path ending in ".." or "." has none.
  std::string_view rest = root;
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::size_t slash = rest.rfind('/');
  std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::string(root);
  return std::string(last);
}

std::string mirror_clean_folder_name(std::string_view text) {
  std::string out;
  for (char c : text) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum) {
      out.push_back(base::ascii_lower(c));
    } else if (!out.empty() && out.back() != '-') {
      out.push_back('-');
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  if (out.empty()) out = "project";
  if (out.size() > 64) out.resize(64);
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

DefaultDestination mirror_default_destination(const std::vector<MirrorConfig>& list,
                                              std::string_view root, std::string_view sync_root) {
  std::string base_slug = mirror_clean_folder_name(mirror_project_folder_name(root));
  std::string candidate = base_slug;
  unsigned n = 2;
  for (bool conflict = true; conflict;) {
    conflict = false;
    for (const MirrorConfig& c : list) {
      if (c.slug == candidate && !mirror_same_root(c.root, root)) {
        candidate = base_slug + "-" + std::to_string(n++);
        conflict = true;
        break;
      }
    }
  }
  std::filesystem::path dest = std::filesystem::path(sync_root) / "Quorvane" / candidate;
  return {candidate, dest.string()};
}

std::string mirror_unshared_destination(const std::vector<MirrorConfig>& list,
                                        std::string_view root, std::string_view dest) {
  auto taken = [&](std::string_view folder, std::string_view slug) {
    for (const MirrorConfig& c : list) {
      if (mirror_same_root(c.root, root)) continue;
      if (mirror_same_root(c.dest, folder) || (!slug.empty() && c.slug == slug)) return true;
    }
    return false;
  };
  std::string_view trimmed = dest;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::filesystem::path parent = std::filesystem::path(trimmed).parent_path();
  if (!taken(dest, "") || parent.filename() != "Quorvane") return std::string(dest);
  std::string base_slug = mirror_clean_folder_name(mirror_project_folder_name(root));
  for (unsigned n = 2;; ++n) {
    std::string slug = base_slug + "-" + std::to_string(n);
    std::string candidate = (parent / slug).string();
    if (!taken(candidate, slug)) return candidate;
  }
}

MirrorSummary mirror_summary_of(const MirrorTally& t) {
  MirrorSummary s;
  s.finished_at = t.finished_at;
  s.mirrored = t.mirrored.size();
  for (const MirroredFile& m : t.mirrored) s.written += m.written ? 1 : 0;
  s.skipped = t.skipped.size();
  s.removed = t.removed.size();
  s.bytes = t.bytes;
  s.truncated = t.truncated;
  for (const Skipped& k : t.skipped) {
    if (skip_reason_notable(k.reason)) s.notable.push_back(k);
  }
  return s;
}

}  // namespace qor::mirror
