// One prompt: the mentioned files, keyword grounding, the question, the ask with its judge retry,
// and the answer.

#include <set>

#include "internal.h"
#include "qor/base/utf8.h"
#include "qor/context/adapter.h"
#include "qor/context/scan.h"
#include "qor/context/terms.h"

namespace qor::osprine_adapter {

namespace {

// Turns one prompt request into an answer from the service. It reads the files the user named, may
// add others found by keyword through the host, and appends both to the question as a marked
// context block. An answer the judge rejects is asked for once more, and the verdict on the last
// answer decides what the host is shown. File reading and asking run in sequence on the calling
// thread, with the cancel flag tested between the stages. Progress goes out as thought updates,
// and each way through the handler ends in a single response.
constexpr std::size_t kMentionBudget = 98304;
// The smallest share of a budget worth giving to a file; a mention that would get less is reported
// as not sent.
constexpr std::size_t kLeastShare = 4096;

// Gives null both for a failed call and for a reply without text; a caller that must tell them
// apart tests ok() first.
const std::string* text_member(const base::Outcome<Json>& result) {
  return result.ok() ? string_member(result.value(), "text") : nullptr;
}

bool skipped_part(std::string_view path) {
  return any_path_part(path, [](std::string_view part) { return context::context_skip_dir(part); });
}

}  // namespace

// Collects candidates from keyword searches, or from a listing if those bring none, ranks them,
// and reads them in rank order until the budget is spent. A search or read that fails costs that
// term or file but not the rest.
std::vector<FileText> adapter_select_keyword_files(std::string_view prompt,
                                                   const std::vector<std::string>& mentions,
                                                   std::size_t budget, AdapterSession& session) {
  std::vector<std::string> terms = context::context_query_terms(prompt);
  // Keyed by path, so a file found by several terms is held once, and the list passed to the
  // ranking is in path order whatever order the host replied in.
  std::map<std::string, context::RankCandidate> candidates;
  auto admit = [&](std::string path, std::uint64_t size) {
    // Done before the tests below, so "a\b" and "a/b" count as one file and compare equal to the
    // normalised mentions.
    forward_slashes(path);
    if (skipped_part(path)) return;
    int importance = context::file_importance(path, size);
    if (importance < 5 || candidates.count(path)) return;
    candidates.emplace(path, context::RankCandidate{path, size, importance});
  };
  // Limits the host calls: up to 8 terms asking for 60 paths each, so 480 paths are requested at
  // most.
  for (std::size_t i = 0; i < terms.size() && i < 8; ++i) {
    base::Outcome<Json> found =
        session.link->call_host("search/files", Json{{"query", terms[i]}, {"limit", 60}});
    if (!found.ok() || !found.value().is_object()) continue;
    auto paths = found.value().find("paths");
    if (paths == found.value().end() || !paths->is_array()) continue;
    for (const Json& path : *paths) {
      // The search reply is read for its paths alone, so the size goes in as 0.
      if (path.is_string()) admit(path.get<std::string>(), 0);
    }
  }
  // Also reached when searches did find paths but admit turned them all away.
  if (candidates.empty()) {
    base::Outcome<Json> listed =
        session.link->call_host("fs/list", Json{{"depth", 3}, {"limit", 4000}});
    if (!listed.ok()) {
      send_thought(session, "Could not list the workspace: " + listed.error() + "\n");
    } else if (listed.value().is_object()) {
      auto entries = listed.value().find("entries");
      if (entries != listed.value().end() && entries->is_array()) {
        for (const Json& entry : *entries) {
          if (!entry.is_object()) continue;
          auto kind = entry.find("kind");
          auto path = entry.find("path");
          auto size = entry.find("size");
          // Takes files of a known, non-zero size; a negative or fractional size is not an
          // unsigned number and drops the entry.
          if (kind == entry.end() || *kind != "file" || path == entry.end() || !path->is_string() ||
              size == entry.end() || !size->is_number_unsigned() ||
              size->get<std::uint64_t>() == 0) {
            continue;
          }
          admit(path->get<std::string>(), size->get<std::uint64_t>());
        }
      }
    }
  }
  std::vector<context::RankCandidate> list;
  for (auto& [path, candidate] : candidates) list.push_back(candidate);
  std::vector<std::string> ranked = context::context_rank_files(list, terms);
  // Mentioned files are read separately. Removing them before the share is worked out keeps them
  // from making the others' shares smaller.
  std::erase_if(ranked, [&](const std::string& path) {
    return std::find(mentions.begin(), mentions.end(), path) != mentions.end();
  });
  // The inner max avoids a division by zero when nothing is left. With a budget of 49152, 4 files
  // get 12288 bytes each; 20 files would get 2457, which is raised to 4096, so the budget lasts
  // for about 12 of them.
  std::size_t share = std::max(budget / std::max<std::size_t>(ranked.size(), 1), kLeastShare);
  std::size_t used = 0;
  std::vector<FileText> files;
  for (const std::string& path : ranked) {
    if (used >= budget) break;
    // 64000 bytes is more than the largest share, 49152, so the clipping below decides what is
    // kept.
    base::Outcome<Json> read =
        session.link->call_host("fs/read", Json{{"path", path}, {"maxBytes", 64000}});
    const std::string* text = text_member(read);
    if (!text) continue;
    // The last file may get less than its share, as no more than the rest of the budget is asked
    // for.
    std::string clipped = adapter_clip_file(*text, std::min(share, budget - used));
    used += clipped.size();
    files.push_back({path, std::move(clipped)});
  }
  if (!files.empty()) {
    std::vector<std::string> paths;
    for (const FileText& file : files) paths.push_back(file.path);
    send_thought(session, "Grounding with: " + joined(paths, ", ") + "\n");
  }
  return files;
}

namespace {

// A failed turn is reported as a normal result whose stop reason is "error", not as a JSON-RPC
// error.
Json error_result(std::string_view sentence) {
  return Json{{"stopReason", "error"}, {"error", std::string(sentence)}};
}

const Json kCancelled = Json{{"stopReason", "cancelled"}};

// A call the cancel flag cut short fails with the library's abort text; the user asked to stop.
Json failed_or_cancelled(const AdapterSession& session, const std::string& sentence) {
  return session.cancelled() ? kCancelled : error_result(sentence);
}

}  // namespace

// Runs on the main loop's thread, so its host calls can wait while the reader thread delivers
// replies.
void adapter_handle_prompt(const InboundRequest& request, AdapterSession& session) {
  const Json& params = request.params;
  // Params that are no object act like an object without members, so the code below needs no test
  // of its own.
  auto member = [&](const char* name) -> const Json* {
    if (!params.is_object()) return nullptr;
    auto found = params.find(name);
    return found == params.end() ? nullptr : &*found;
  };
  auto respond = [&](const Json& result) { session.link->respond(request.id, result); };

  if (const std::string* conversation = string_member(params, "conversationId")) {
    std::string trimmed(base::utf8_trim(*conversation));
    // The first non-blank id stays for the session; a different one in a later prompt is ignored.
    if (session.conversation_id.empty() && !trimmed.empty()) session.conversation_id = trimmed;
  }
  // Tested before any file is asked for, since without a key the question could not be sent.
  if (session.api_key.empty()) return respond(error_result(kNoKeySentence));

  std::vector<std::string> texts;
  if (const Json* blocks = member("prompt"); blocks && blocks->is_array()) {
    for (const Json& block : *blocks) {
      if (const std::string* text = string_member(block, "text")) texts.push_back(*text);
    }
  }
  std::string prompt = joined(texts, "\n");
  // A blank prompt ends as a normal turn without a call to the service.
  if (base::utf8_trim(prompt).empty()) return respond(turn_result(session));

  const Json* ground_member = member("ground");
  // Grounding is on unless `ground` is exactly false; a missing member, null or "no" leaves it on.
  bool ground = !(ground_member && ground_member->is_boolean()) || ground_member->get<bool>();
  Json active_file;
  if (const Json* context = member("context"); context && context->is_object()) {
    auto active = context->find("activeFile");
    if (active != context->end()) active_file = *active;
  }
  // Stays null when grounding is off and no file is active. An active file alone is enough to send
  // it, even with grounding off.
  Json code_context;
  if (ground || !active_file.is_null()) {
    code_context = Json{{"active_file", active_file}, {"workspace", session.workspace_name}};
  }

  const Json* mentions_member = member("mentions");
  std::vector<std::string> mentions =
      adapter_normalise_mentions(mentions_member ? *mentions_member : Json());
  if (!mentions.empty()) {
    send_thought(session, std::string("Reading the ") + (mentions.size() == 1 ? "file" : "files") +
                              " you mentioned: " + joined(mentions, ", ") + "\n");
  }
  std::vector<FileText> attached;
  std::vector<std::string> notes;
  std::size_t used = 0;
  for (std::size_t i = 0; i < mentions.size(); ++i) {
    const std::string& path = mentions[i];
    // Clipping adds its "file continues" line on top of the share, so used can pass the budget,
    // and the plain subtraction would then wrap round to a huge number.
    std::size_t left = used > kMentionBudget ? 0 : kMentionBudget - used;
    if (left < kLeastShare) {
      notes.push_back(path + " (not sent: the files named before it used the whole budget)");
      continue;
    }
    // Sets aside 4096 bytes for each file still to come, so a large first file does not take
    // everything. With three mentions the first has 98304 - 8192 = 90112 bytes at its disposal;
    // the last may use whatever is left.
    std::size_t claim = kLeastShare * (mentions.size() - i - 1);
    std::size_t share = std::max(left > claim ? left - claim : 0, kLeastShare);
    // Asks for a little more than the share. A longer file then still exceeds it after the read,
    // and the clipping can mark it as continued; a read of exactly the share would look like a
    // complete file.
    base::Outcome<Json> read =
        session.link->call_host("fs/read", Json{{"path", path}, {"maxBytes", share + 1024}});
    if (!read.ok()) {
      notes.push_back(path + " (not found in this workspace, or not readable)");
    } else if (auto text = text_member(read)) {
      std::string clipped = adapter_clip_file(*text, share);
      used += clipped.size();
      attached.push_back({path, std::move(clipped)});
    } else {
      notes.push_back(path + " (could not be read as text)");
    }
  }
  // The user is told here; the same notes go into the question below, so that the model knows as
  // well.
  for (const std::string& note : notes) send_thought(session, "Not attached: " + note + "\n");

  std::vector<FileText> keyword_files;
  if (ground) {
    send_thought(session, "Selecting the files this question is about…\n");
    // With mentions, the keyword files get half the budget.
    keyword_files =
        adapter_select_keyword_files(prompt, mentions, mentions.empty() ? 49152 : 24576, session);
  } else {
    send_thought(session, "Working from the text you sent — not reading the workspace.\n");
  }
  // Selecting files does not look at the cancel flag, so a stop requested meanwhile takes effect
  // here, before the service is asked.
  if (session.cancelled()) return respond(kCancelled);

  std::string question = prompt;
  // Notes alone are enough for a context block: the model must learn that a named file is missing.
  if (!attached.empty() || !notes.empty() || !keyword_files.empty()) {
    std::vector<std::string> sections;
    if (!attached.empty() || !notes.empty()) {
      std::string a =
          "Files the user attached to this message by name (@). The message is about them: read "
          "them before answering, and answer from what they actually say.";
      if (!attached.empty()) a += "\n" + adapter_file_blocks(attached);
      if (!notes.empty()) {
        a += "\nNamed but NOT attached: " + joined(notes, "; ") +
             ". If the answer needs them, say they were not available.";
      }
      sections.push_back(std::move(a));
    }
    if (!keyword_files.empty()) {
      sections.push_back(
          "Files from the user's open workspace, matched to the message by keyword. They may be "
          "unrelated to it. Use them only if the message is about them; otherwise ignore them and "
          "do not mention them.\n" +
          adapter_file_blocks(keyword_files));
    }
    // The markers separate the added files from the user's own words, which stay first and
    // unchanged.
    question += "\n\n[Session context — for grounding only, do not restate]\n" +
                joined(sections, "\n\n") + "\n[End context]";
  }

  // Declared outside both asks, so the retry is given the same counter.
  std::uint64_t steps = 0;
  base::Outcome<AskOutcome> asked = adapter_ask_service(code_context, session, question, steps);
  if (!asked.ok()) return respond(failed_or_cancelled(session, asked.error()));
  // The flag may be set just as the ask succeeds; the answer is then dropped.
  if (session.cancelled()) return respond(kCancelled);
  AskOutcome outcome = std::move(asked).value();
  // An answer without a verdict counts as accepted.
  auto rejected = [](const AskOutcome& o) { return o.verdict && !o.verdict->satisfied; };
  if (rejected(outcome)) {
    std::string reason = outcome.verdict->reason;
    send_thought(session, "\n\nOsprine's judge rejected that answer" +
                              (reason.empty() ? "" : " — " + reason) + ". Asking again.\n\n");
    std::string note = base::utf8_trim(reason).empty()
                           ? "Your previous answer to this was rejected as unsatisfactory."
                           : "Your previous answer to this was rejected: " + reason;
    // Built from question and not from prompt, so the retry carries the same files without reading
    // them again.
    std::string retry = question + "\n\n[" + note + " Answer the question as asked, directly.]";
    asked = adapter_ask_service(code_context, session, retry, steps);
    if (!asked.ok()) return respond(failed_or_cancelled(session, asked.error()));
    if (session.cancelled()) return respond(kCancelled);
    // The second outcome replaces the first, verdict included, and there is no third ask.
    outcome = std::move(asked).value();
  }

  bool empty = base::utf8_trim(outcome.answer).empty();
  if (!rejected(outcome)) {
    if (!empty) {
      // An answer streamed as message text already reached the host whole.
      if (!outcome.answer_streamed) send_message_delta(session, outcome.answer);
    } else {
      // Both cases end as a normal turn with a sentence in place of the answer; a failed run is
      // not turned into an error result here.
      send_message_delta(session, outcome.status == "failed"
                                      ? "Osprine could not answer that one — the run failed. The "
                                        "steps above say where."
                                      : "Osprine finished without an answer.");
    }
    return respond(turn_result(session));
  }
  std::string reason(base::utf8_trim(outcome.verdict->reason));
  // Rejected twice and nothing to show: this one does end as an error.
  if (empty) {
    return respond(error_result(
        reason.empty() ? "Osprine rejected its own answer to that question, twice. Nothing it "
                         "produced is worth showing."
                       : "Osprine rejected its own answer, twice — " + reason));
  }
  while (reason.ends_with('.')) reason.pop_back();
  // The sentence brings its own full stop, which is why those at the end of the reason were taken
  // off: "too vague." gives "too vague. Check it", not "too vague.. Check it".
  std::string note =
      reason.empty()
          ? "*Osprine's own judge was not satisfied with this answer. Check it before relying on "
            "it.*"
          : "*Osprine's own judge was not satisfied with this answer: " + reason +
                ". Check it before relying on it.*";
  send_message_delta(session, std::string(base::utf8_trim_end(outcome.answer)) + "\n\n" + note);
  respond(turn_result(session));
}

}  // namespace qor::osprine_adapter
