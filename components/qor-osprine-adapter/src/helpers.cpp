// Small text helpers of the adapter: usage updates, file clipping, mentions, importance, error
// sentences and addresses.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "internal.h"
#include "qor/base/text_case.h"
#include "qor/base/utf8.h"

namespace qor::osprine_adapter {

namespace {

// A number, or a text that trimmed reads as one.
std::optional<double> numeric(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  // The copy gives strtod the terminating zero it needs, which a view does not promise.
  std::string text(base::utf8_trim(value.get_ref<const std::string&>()));
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double parsed = std::strtod(text.c_str(), &end);
  // The whole text must be a number: " 1e3 " passes and "12 tokens" does not. Words such as "inf"
  // and "nan" pass too, so callers have to check for them.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return parsed;
}

// Reads a count without failing: missing, negative or unreadable values give 0. Integers are
// handled before the general case so that large ones do not lose digits by passing through a
// double.
std::uint64_t token_count(const Json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end()) return 0;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer()) return std::max<std::int64_t>(0, found->get<std::int64_t>());
  auto number = numeric(*found);
  if (!number || std::isnan(*number) || *number <= 0) return 0;
  // As a double this constant is 2 to the 64th, one more than the largest count. Converting such a
  // value would be undefined, so it is clamped first. Smaller values lose their fraction, so
  // "12.9" gives 12.
  if (*number >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(*number);
}

}  // namespace

// The pointer leads into the given value and holds only as long as that value lives unchanged.
// Null covers a non-object, a missing member and a member of another type alike, so callers need
// one test.
const std::string* string_member(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found != value.end() && found->is_string() ? &found->get_ref<const std::string&>()
                                                    : nullptr;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

void forward_slashes(std::string& path) { std::replace(path.begin(), path.end(), '\\', '/'); }

bool any_path_part(std::string_view path, const std::function<bool(std::string_view)>& test) {
  // Empty parts are tested as well: "a//b" gives "a", "" and "b". The comparison includes the end
  // position so that the empty part after a closing slash is seen too.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (test(path.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

// Builds one usage update from whatever token counts, model name and credits are present, and
// gives nothing when there are none.
std::optional<Json> adapter_usage(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Json usage = Json::object();
  auto has_count = [&](const char* name) {
    auto found = value.find(name);
    return found != value.end() && numeric(*found).has_value();
  };
  // One readable count is enough, and the other then becomes 0. With "prompt_tokens" as the text
  // "12" alone, the update has inputTokens 12, outputTokens 0 and llmCalls 1.
  if (has_count("prompt_tokens") || has_count("completion_tokens")) {
    usage["inputTokens"] = token_count(value, "prompt_tokens");
    usage["outputTokens"] = token_count(value, "completion_tokens");
    usage["llmCalls"] = 1;
  }
  if (const std::string* model = string_member(value, "model"); model && !model->empty()) {
    usage["model"] = *model;
  }
  auto credits = value.find("credits");
  if (credits != value.end()) {
    if (auto number = numeric(*credits)) {
      // JSON has no infinity or NaN, so those become null. The next line puts an integer back in
      // its original form, which keeps it from being rounded or written with a decimal point.
      usage["credits"] = std::isfinite(*number) ? Json(*number) : Json();
      if (credits->is_number_integer()) usage["credits"] = *credits;
    }
  }
  if (usage.empty()) return std::nullopt;
  // Added last, because the emptiness test above could not work with the type already in place.
  usage["type"] = "usage";
  return usage;
}

// Cuts a long text at a line end, which also keeps multi-byte characters whole. The limit counts
// bytes and does not include the closing note. With limit 5, "ab\ncd\nef" keeps "ab\n", since "cd"
// and its newline would make 6. A text within the limit is returned untouched.
std::string adapter_clip_file(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::string kept;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    bool last = end == std::string_view::npos;
    std::string_view line = text.substr(start, last ? std::string_view::npos : end - start);
    // Kept lines end in a plain newline even if the file used carriage returns.
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    if (last && line.empty()) break;
    // The extra 1 is the newline. If even the first line is too long, nothing but the note
    // remains.
    if (kept.size() + line.size() + 1 > limit) break;
    kept.append(line);
    kept += '\n';
    if (last) break;
    start = end + 1;
  }
  kept += "… (file continues; not shown)";
  return kept;
}

// Returns at most 12 different relative paths in the order given. Unusable entries are dropped
// silently and do not count towards the 12.
std::vector<std::string> adapter_normalise_mentions(const Json& value) {
  std::vector<std::string> list;
  if (!value.is_array()) return list;
  for (const Json& element : value) {
    if (list.size() >= 12) break;
    if (!element.is_string()) continue;
    std::string path(base::utf8_trim(element.get_ref<const std::string&>()));
    // Backslashes are turned before the tests, so that "..\x" and "\srv" are caught by the same
    // rules as "../x" and "/srv".
    forward_slashes(path);
    // Must come before the test for a leading slash, because ".//etc" becomes "/etc" here.
    if (path.starts_with("./")) path.erase(0, 2);
    // Drops addresses with a scheme, rooted paths and drive paths such as "C:/x".
    if (path.empty() || path.find("://") != std::string::npos || path.starts_with('/') ||
        (path.size() > 1 && path[1] == ':')) {
      continue;
    }
    // Compares whole parts, so "a/../b" is dropped while "a..b" stays.
    if (any_path_part(path, [](std::string_view part) { return part == ".."; })) continue;
    // Compared after the clean-up, so "a\b" and "./a/b" count as one path.
    if (std::find(list.begin(), list.end(), path) != list.end()) continue;
    list.push_back(std::move(path));
  }
  return list;
}

std::string adapter_file_blocks(const std::vector<FileText>& files) {
  std::string out;
  for (const FileText& file : files) {
    if (!out.empty()) out += "\n\n";
    out += "--- " + file.path + " ---\n" + file.text;
  }
  return out;
}

namespace {
// The first `limit` scalar values of a text.
std::string_view prefix_chars(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. The cut therefore falls
    // just before a first byte: with limit 2, a text of one plain letter, one two-byte letter and
    // another plain letter keeps 3 bytes.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == limit) return text.substr(0, i);
    ++count;
  }
  return text;
}
}  // namespace

// The ellipsis is added only when something was cut and comes on top of the limit: with limit 2,
// "abc" gives "ab…" and "ab" stays as it is.
std::string cut_chars(std::string_view text, std::size_t limit) {
  std::string_view head = prefix_chars(text, limit);
  return head.size() == text.size() ? std::string(text) : std::string(head) + "…";
}

std::string status_text(long status) {
  static const std::map<long, std::string_view> phrases = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"}};
  auto found = phrases.find(status);
  // A code outside the table still gives a readable text, such as "299 <unknown status code>".
  return std::to_string(status) + " " +
         std::string(found == phrases.end() ? "<unknown status code>" : found->second);
}

namespace {
// Brings its own dash, so callers can append the result without testing it. A blank body adds
// nothing.
std::string body_detail(std::string_view body) {
  std::string_view trimmed = base::utf8_trim(body);
  if (trimmed.empty()) return "";
  return " — " + cut_chars(trimmed, 300);
}
}  // namespace

// Puts advice for the common refusals first and the server's own words last. Status 500 with the
// body "oops" gives "Osprine answered 500 Internal Server Error — oops".
std::string adapter_describe_http_error(long status, std::string_view body) {
  std::string detail = body_detail(body);
  std::string code = status_text(status);
  if (status == 401 || status == 403) {
    return "Osprine refused the key (" + code + "). Check Settings → Agents → Osprine API Key." +
           detail;
  }
  if (status == 404) {
    return "Osprine has no such endpoint (" + code +
           "). If this Osprine predates /api/v1, set the API version to unversioned in Settings "
           "→ Agents." +
           detail;
  }
  if (status == 429) return "Osprine is rate-limiting this key (" + code + ")." + detail;
  return "Osprine answered " + code + detail;
}

// Counterpart of adapter_describe_http_error for the OpenAI road, where other settings have to be
// named in the advice.
std::string openai_error_sentence(long status, std::string_view body) {
  std::string detail = body_detail(body);
  std::string code = status_text(status);
  if (status == 401 || status == 403) {
    return "The OpenAI-compatible Osprine refused the key (" + code +
           "). It is sent as Authorization: Bearer — set OSPRINE_OPENAI_KEY, or the Osprine API "
           "key is used." +
           detail;
  }
  if (status == 404) {
    return "No /v1/chat/completions at that address (" + code +
           "). OSPRINE_OPENAI_URL should be the server root or its /v1, not the full path." +
           detail;
  }
  if (status == 429) {
    return "The OpenAI-compatible Osprine is rate-limiting this key (" + code + ")." + detail;
  }
  return "The OpenAI-compatible Osprine answered " + code + detail;
}

// Slashes around the pieces are trimmed so that one stands at each joint: version "/v1/" and path
// "/ask" end in /api/v1/ask. A blank or "unversioned" version gives /api/ask. The environment is
// asked on each call.
std::string adapter_base_url(std::string_view version, std::string_view path) {
  std::string base = adapter_env_text("OSPRINE_BASE_URL");
  if (base.empty()) base = "https://api.osprine.ai";
  while (base.ends_with('/')) base.pop_back();
  std::string_view v = base::utf8_trim(version);
  while (v.starts_with('/')) v.remove_prefix(1);
  while (v.ends_with('/')) v.remove_suffix(1);
  while (path.starts_with('/')) path.remove_prefix(1);
  if (v.empty() || v == "unversioned") return base + "/api/" + std::string(path);
  return base + "/api/" + std::string(v) + "/" + std::string(path);
}

std::string openai_endpoint_url(std::string_view base) {
  std::string url(base::utf8_trim(base));
  while (url.ends_with('/')) url.pop_back();
  // Accepts the server root or its /v1 address, so both forms lead to the same endpoint.
  return url + (url.ends_with("/v1") ? "/chat/completions" : "/v1/chat/completions");
}

// Walks back from the newest message and stops at the first that would pass 24000 characters, so
// what is kept has no gaps. With lengths 10000, 15000 and 9000, oldest first, the last two make
// exactly 24000 and stay, and the first goes.
std::vector<ChatMessage> openai_history_cap(std::vector<ChatMessage> messages) {
  std::size_t total = 0;
  std::size_t keep_from = messages.size();
  while (keep_from > 0) {
    std::size_t length = base::utf8_scalar_count(messages[keep_from - 1].content);
    // The newest message is exempt from the cap, so a very long question is still sent.
    if (keep_from != messages.size() && total + length > 24000) break;
    total += length;
    --keep_from;
  }
  messages.erase(messages.begin(), messages.begin() + static_cast<long>(keep_from));
  return messages;
}

std::optional<Json> data_payload(std::string_view line) {
  if (!line.starts_with("data:")) return std::nullopt;
  std::string_view payload = base::utf8_trim(line.substr(5));
  // [DONE] is the protocol's end mark and not JSON. It is skipped here like an empty line.
  if (payload.empty() || payload == "[DONE]") return std::nullopt;
  Json value = Json::parse(payload, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Takes the text from the first choice alone. Chunks with no choices, which carry only usage, and
// deltas without text give nothing.
std::optional<std::string> openai_chunk_text(const Json& chunk) {
  if (!chunk.is_object()) return std::nullopt;
  auto choices = chunk.find("choices");
  if (choices == chunk.end() || !choices->is_array() || choices->empty()) return std::nullopt;
  const Json& first = (*choices)[0];
  if (!first.is_object()) return std::nullopt;
  auto delta = first.find("delta");
  if (delta == first.end()) return std::nullopt;
  const std::string* content = string_member(*delta, "content");
  if (content == nullptr || content->empty()) return std::nullopt;
  return *content;
}

std::optional<std::string> openai_chunk_content(std::string_view line) {
  auto value = data_payload(line);
  return value ? openai_chunk_text(*value) : std::nullopt;
}

std::optional<std::string> openai_body_error(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto error = value.find("error");
  // A null "error" member means there was no error.
  if (error == value.end() || error->is_null()) return std::nullopt;
  std::string message = "no message";
  std::optional<std::string> kind;
  if (error->is_object()) {
    if (const std::string* m = string_member(*error, "message")) message = *m;
    // The type is preferred to the code, and a code that is not a text is ignored. An error with
    // message "busy" and the number 503 as code gives "Osprine answered 200 with an error: busy".
    if (const std::string* type = string_member(*error, "type")) {
      kind = *type;
    } else if (const std::string* code = string_member(*error, "code")) {
      kind = *code;
    }
  } else if (error->is_string()) {
    message = error->get<std::string>();
  }
  message = cut_chars(message, 300);
  if (kind) return "Osprine answered 200 with an error (" + *kind + "): " + message;
  return "Osprine answered 200 with an error: " + message;
}

// ---- run events ----

std::optional<std::string> adapter_step_label(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  std::optional<std::string> name;
  for (const char* key : {"label", "step", "name", "kind", "event"}) {
    if (const std::string* found = string_member(entry, key)) {
      name = *found;
      break;
    }
  }
  if (!name) return std::nullopt;
  // The first of these members that is a text decides. If it is blank the search stops, and later
  // members are not tried. A detail that is an object does not count as a text, so the search
  // moves on to message.
  for (const char* key : {"detail", "message", "text"}) {
    const std::string* description = string_member(entry, key);
    if (description == nullptr) continue;
    if (!base::utf8_trim(*description).empty()) return *name + " — " + *description;
    break;
  }
  auto detail = entry.find("detail");
  if (detail != entry.end() && detail->is_object()) {
    std::vector<std::string> parts;
    auto turns = detail->find("turns");
    if (turns != detail->end() && turns->is_array()) {
      std::vector<std::string> numbers;
      for (const Json& turn : *turns) {
        // Negative and fractional turns are left out. The list [3] reads "turn 3" and [3, 4] reads
        // "turns 3, 4".
        if (turn.is_number_unsigned() ||
            (turn.is_number_integer() && turn.get<std::int64_t>() >= 0)) {
          numbers.push_back(turn.dump());
        }
      }
      if (numbers.size() == 1) parts.push_back("turn " + numbers[0]);
      if (numbers.size() > 1) parts.push_back("turns " + joined(numbers, ", "));
    }
    auto text_member = [&](const char* key) -> const std::string* {
      const std::string* text = string_member(*detail, key);
      return text && !base::utf8_trim(*text).empty() ? text : nullptr;
    };
    if (auto standalone = text_member("standalone")) {
      parts.push_back("as: " + std::string(base::utf8_trim(*standalone)));
    }
    // The phrases follow this fixed order, whatever their order in the object.
    for (const char* key : {"reason", "intent", "recipe", "strategy", "error"}) {
      if (auto text = text_member(key)) parts.push_back(*text);
    }
    // Only an explicit false is worth a phrase; a missing member or true adds nothing.
    auto is_false = [&](const char* key) {
      auto found = detail->find(key);
      return found != detail->end() && found->is_boolean() && !found->get<bool>();
    };
    if (is_false("satisfied")) parts.push_back("not satisfied");
    if (is_false("success")) parts.push_back("failed");
    // A step "judge" with turns [2], reason "too short" and satisfied false becomes "judge — turn
    // 2; too short; not satisfied".
    if (!parts.empty()) return *name + " — " + joined(parts, "; ");
  }
  return name;
}

// An entry counts as a verdict only if its detail holds a boolean "satisfied". The text "false"
// would not do.
std::optional<JudgeVerdict> adapter_trace_verdict(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto detail = entry.find("detail");
  if (detail == entry.end() || !detail->is_object()) return std::nullopt;
  auto satisfied = detail->find("satisfied");
  if (satisfied == detail->end() || !satisfied->is_boolean()) return std::nullopt;
  JudgeVerdict verdict{satisfied->get<bool>(), ""};
  if (const std::string* reason = string_member(*detail, "reason")) {
    verdict.reason = std::string(base::utf8_trim(*reason));
  }
  return verdict;
}

// The later verdict wins, except when it repeats the same ruling without a reason. After "not
// satisfied, no source", a bare "not satisfied" keeps the old reason, while a bare "satisfied"
// replaces it.
JudgeVerdict adapter_merge_verdict(const std::optional<JudgeVerdict>& held, JudgeVerdict next) {
  if (!held || held->satisfied != next.satisfied || !next.reason.empty()) return next;
  return *held;
}

std::optional<JudgeVerdict> adapter_run_verdict(const Json& run) {
  if (!run.is_object()) return std::nullopt;
  auto trace = run.find("trace");
  if (trace == run.end() || !trace->is_array()) return std::nullopt;
  std::optional<JudgeVerdict> verdict;
  for (const Json& entry : *trace) {
    // Entries are merged in trace order, so the last ruling stands and a reason given earlier for
    // that same ruling is not lost.
    if (auto next = adapter_trace_verdict(entry)) verdict = adapter_merge_verdict(verdict, *next);
  }
  return verdict;
}

// Keeps structured output out of the shown text. The start of the text decides once between
// passing and suppressing, and later pieces follow that decision without being examined. Until
// then pieces are held and nothing is returned.
std::optional<std::string> DeltaFilter::take(std::string_view piece) {
  if (mode_ == Mode::kPass) return std::string(piece);
  if (mode_ == Mode::kSuppress) return std::nullopt;
  held_ += piece;
  // This view points into held_, so release() must copy it before clearing. White space before the
  // first visible character is not passed on.
  std::string_view t = base::utf8_trim_start(held_);
  if (t.empty()) return std::nullopt;
  auto release = [&]() -> std::optional<std::string> {
    mode_ = Mode::kPass;
    std::string out(t);
    held_.clear();
    return out;
  };
  auto suppress = [&]() -> std::optional<std::string> {
    mode_ = Mode::kSuppress;
    held_.clear();
    return std::nullopt;
  };
  if (t[0] == '[' || t[0] == '{') return suppress();
  // A leading quote is the one unclear case, since it can open a sentence or a list of JSON
  // strings. Other text is released at once.
  if (t[0] != '"') return release();
  std::string_view head = prefix_chars(t, 48);
  bool long_enough = base::utf8_scalar_count(t) >= 48;
  std::size_t b = head.find_first_of("]}");
  std::size_t s = head.find(". ");
  if (s == std::string::npos) s = head.find('\n');
  if (b != std::string::npos) {
    // A closing bracket suggests JSON unless a sentence or line ended before it. The text "a",
    // "b"] is suppressed, while "Yes" is right. See [1] is released because ". " comes first.
    if (s != std::string::npos && s < b) return release();
    return suppress();
  }
  // Without a bracket, the end of a sentence or 48 characters settle it as prose. Shorter text
  // waits for the next piece.
  if (s != std::string::npos || long_enough) return release();
  return std::nullopt;
}

void RunSink::on_step(const std::string& label) {
  // The text after a step may be of another kind, so the filter has to decide anew.
  filter.reset();
  // Raised before use, so ids from the same counter differ and a counter at 0 gives "trace-1"
  // first.
  ++*step_counter;
  updates->put(Json{{"type", "tool_call"},
                    {"id", "trace-" + std::to_string(*step_counter)},
                    {"title", label},
                    {"kind", "think"},
                    {"status", "done"},
                    {"detail", {{"tool", "osprine_step"}}}});
}

void RunSink::on_answer_delta(std::string_view text) {
  // Deltas are shown as thoughts; the answer itself comes from the done event or from the run.
  if (auto released = filter.take(text)) updates->put(thought_update(*released));
}

void RunSink::on_cost(const Json& value) {
  if (auto usage = adapter_usage(value)) updates->put(std::move(*usage));
}

}  // namespace qor::osprine_adapter
