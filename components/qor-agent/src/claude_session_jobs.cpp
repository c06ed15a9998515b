/*
 * Does the work on Claude Code's session files: listing a project's sessions, reading one as a
 * transcript and appending a title to one. Each job finds the project's folder through
 * claude_project_dir, and those that take a session id check it before a path is built from it. A
 * transcript is read in blocks, cut into lines and folded into alternating user prompts and agent
 * turns. The two JSON functions at the end turn the rows and items into text for the caller.
 */
#include "qor/agent/claude_session_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "qor/agent/claude_paths.h"
#include "qor/base/json_writer.h"
#include "qor/base/os_error.h"
#include "qor/base/unique_fd.h"
#include "qor/base/utf8.h"

namespace qor::agent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Searched for in the raw line, so both rely on JSON written without spaces. Quoted text inside a
// JSON string cannot match, as its quotes are escaped there.
constexpr std::string_view kUserFragment = R"("type":"user")";
constexpr std::string_view kAssistantFragment = R"("type":"assistant")";
constexpr std::size_t kReadBlockBytes = 1 << 20;

fs::path session_file(const fs::path& home, std::string_view root, std::string_view id) {
  return claude_project_dir(home, fs::path(std::string(root))) / (std::string(id) + ".jsonl");
}

// Returns the reason for refusing, or nothing when the call may go on. The id becomes part of a
// file name, and is_session_id lets only hex digits and dashes through, so it cannot hold a path
// separator.
std::optional<std::string> check_id_and_home(const std::optional<fs::path>& home,
                                             std::string_view id) {
  if (!is_session_id(id)) return "not a session id: " + std::string(id);
  if (!home) return std::string("no home folder");
  return std::nullopt;
}

bool is_true_member(const json& value, const char* key) {
  auto it = value.find(key);
  return it != value.end() && it->is_boolean() && it->get<bool>();
}

// 0 stands for a missing or unreadable time stamp.
uint64_t line_timestamp(const json& line) {
  auto it = line.find("timestamp");
  if (it == line.end() || !it->is_string()) return 0;
  return parse_rfc3339_millis(it->get_ref<const std::string&>());
}

// Folds one agent line into the turns: a turn of the agent goes on until a user prompt ends it.
void add_agent_line(const json& line, std::vector<ClaudeTranscriptItem>& items,
                    std::string& previous_id) {
  if (is_true_member(line, "isSidechain")) return;
  auto message = line.find("message");
  if (message == line.end() || !message->is_object()) return;
  auto content = message->find("content");
  if (content == message->end() || !content->is_array()) return;

  std::string text;
  uint64_t tools = 0;
  bool first = true;
  for (const json& block : *content) {
    if (!block.is_object()) continue;
    auto type = block.find("type");
    if (type == block.end() || !type->is_string()) continue;
    if (*type == "tool_use") ++tools;
    // tool_use blocks are only counted; blocks of other types than text leave no trace in the
    // transcript.
    if (*type != "text") continue;
    auto block_text = content_block_text(block);
    if (!block_text) continue;
    if (!first) text += '\n';
    text += *block_text;
    first = false;
  }
  text = std::string(base::utf8_trim(text));
  std::string id;
  auto id_member = message->find("id");
  if (id_member != message->end() && id_member->is_string()) id = id_member->get<std::string>();

  if (!items.empty() && items.back().role == "agent") {
    ClaudeTranscriptItem& turn = items.back();
    if (!text.empty()) {
      // Lines with the id of the agent line before them are parts of one message and are joined
      // without a gap, while a new id starts a paragraph: "One" under id a, then "Two" under id b,
      // gives "One\n\nTwo".
      std::string_view separator = turn.text.empty() || id == previous_id ? "" : "\n\n";
      // Cutting after each addition is stable: a turn already cut holds the full limit of
      // characters before its note, so new text falls behind the cut and the same note is put
      // back.
      turn.text = cut_session_text(turn.text + std::string(separator) + text);
    }
    turn.tools += tools;
  } else {
    // The turn takes the time of its first line, and is opened even without text so that its tool
    // calls are counted.
    items.push_back({"agent", cut_session_text(text), line_timestamp(line), tools});
  }
  previous_id = std::move(id);
}

// Turns one raw line into an item, part of an item or nothing. The search for the two fragments
// comes first because parsing is the costly step; lines that are not UTF-8 or not JSON are
// skipped.
void add_line(std::string_view line, std::vector<ClaudeTranscriptItem>& items,
              std::string& previous_id) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  bool user = line.find(kUserFragment) != std::string_view::npos;
  if (!user && line.find(kAssistantFragment) == std::string_view::npos) return;
  if (!base::utf8_valid(line)) return;
  json value = json::parse(line, nullptr, false);
  if (value.is_discarded()) return;
  if (user) {
    if (auto prompt = user_prompt_text(value)) {
      items.push_back({"user", cut_session_text(*prompt), line_timestamp(value), 0});
    }
    // A user line that is no prompt, such as a tool result, adds no item, so the agent turn around
    // it goes on.
    return;
  }
  if (value.is_object()) add_agent_line(value, items, previous_id);
}

}  // namespace

// Without a home or a readable folder the list is empty rather than an error. Entries that
// claude_session_summary refuses are left out, and an error midway keeps the rows found so far.
std::vector<ClaudeSessionSummary> claude_sessions_scan(const std::optional<fs::path>& home,
                                                       std::string_view root) {
  std::vector<ClaudeSessionSummary> rows;
  if (!home) return rows;
  std::error_code error;
  fs::directory_iterator it(claude_project_dir(*home, fs::path(std::string(root))), error);
  if (error) return rows;
  for (fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    if (auto row = claude_session_summary(*it)) rows.push_back(std::move(*row));
  }
  // Newest first; sessions with equal times keep the order in which the folder gave them.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.last_at > b.last_at; });
  return rows;
}

// Fails on a bad id, a missing home, or a file that cannot be opened or read; a read error midway
// gives up the items gathered so far. Lines that cannot be used are skipped and do not fail the
// call.
base::Outcome<std::vector<ClaudeTranscriptItem>> claude_transcript_read(
    const std::optional<fs::path>& home, std::string_view root, std::string_view id) {
  using Result = base::Outcome<std::vector<ClaudeTranscriptItem>>;
  if (auto refused = check_id_and_home(home, id)) return Result::failure(*refused);
  fs::path file = session_file(*home, root, id);
  // Not blocking on open, and only a regular file: a FIFO or device under a session's name would
  // otherwise hold the call forever.
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return Result::failure(base::os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Result::failure(base::os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return Result::failure("not a regular file: " + file.string());

  std::vector<ClaudeTranscriptItem> items;
  std::string previous_id;
  std::string pending;
  std::string block(kReadBlockBytes, '\0');
  for (;;) {
    ssize_t got = ::read(fd.get(), block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Result::failure(base::os_error_text(errno));
    if (got == 0) break;
    std::string_view chunk(block.data(), static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = chunk.find('\n', start)) != std::string_view::npos;
         start = end + 1) {
      // A line lying whole within the block is read in place without a copy. One that began in an
      // earlier block is completed in pending: "ab" at the end of one block and "c\n" at the start
      // of the next give "abc".
      if (pending.empty()) {
        add_line(chunk.substr(start, end - start), items, previous_id);
      } else {
        pending.append(chunk.substr(start, end - start));
        add_line(pending, items, previous_id);
        pending.clear();
      }
    }
    pending.append(chunk.substr(start));
  }
  // The last line may lack its newline. If it is still being written it does not parse and is
  // skipped.
  if (!pending.empty()) add_line(pending, items, previous_id);
  // Only the newest items are kept. This waits for the end of the file because a turn can grow
  // until the next prompt.
  if (items.size() > kTranscriptMaxItems) {
    items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(kTranscriptMaxItems));
  }
  return Result::success(std::move(items));
}

// Two whole lines, each with its newline. Compact output matters, since claude_session_summary
// looks for "type":"custom-title" without spaces before it parses. The replace handler puts U+FFFD
// for invalid UTF-8, where the default would throw.
std::string claude_title_lines(std::string_view title, std::string_view id) {
  json custom = {{"customTitle", title}, {"sessionId", id}, {"type", "custom-title"}};
  json agent_name = {{"agentName", title}, {"sessionId", id}, {"type", "agent-name"}};
  return custom.dump(-1, ' ', false, json::error_handler_t::replace) + "\n" +
         agent_name.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// Success with false means nothing was written, because the title is blank or there is no such
// regular file. A session file is never created here.
base::Outcome<bool> claude_title_write(const std::optional<fs::path>& home, std::string_view root,
                                       std::string_view id, std::string_view title) {
  using Result = base::Outcome<bool>;
  if (auto refused = check_id_and_home(home, id)) return Result::failure(*refused);
  std::string_view trimmed = base::utf8_trim(title);
  fs::path file = session_file(*home, root, id);
  std::error_code error;
  if (trimmed.empty() || !fs::is_regular_file(file, error)) return Result::success(false);

  // Opened for reading too, as the last byte is looked at below; O_APPEND still sends each write
  // to the end.
  base::UniqueFd fd(::open(file.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return Result::failure(base::os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Result::failure(base::os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return Result::success(false);

  std::string addition;
  char last = '\n';
  // If the last line has no newline yet, one is put first, or the title would run into that line
  // and spoil both. An empty file needs none.
  if (st.st_size > 0 && ::pread(fd.get(), &last, 1, st.st_size - 1) == 1 && last != '\n') {
    addition = "\n";
  }
  addition += claude_title_lines(trimmed, id);
  // One write(2): with O_APPEND the kernel places it whole at the end, so it cannot interleave
  // with the lines another writer appends meanwhile. A short write (a full disk) goes on from
  // where it stopped.
  std::string_view rest = addition;
  while (!rest.empty()) {
    ssize_t wrote = ::write(fd.get(), rest.data(), rest.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return Result::failure(base::os_error_text(errno));
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return Result::success(true);
}

// Writes the rows in the order given. A startedAt or lastAt of 0 means that no time is known.
std::string claude_sessions_json(const std::vector<ClaudeSessionSummary>& rows) {
  base::JsonWriter out;
  out.begin_array();
  for (const ClaudeSessionSummary& row : rows) {
    out.begin_object()
        .key("id")
        .string(row.id)
        .key("title")
        .string(row.title)
        .key("titleSource")
        .string(row.title_source)
        .key("firstPrompt")
        .string(row.first_prompt)
        .key("entrypoint")
        .string(row.entrypoint)
        .key("cwd")
        .string(row.cwd)
        .key("gitBranch")
        .string(row.git_branch)
        .key("startedAt")
        .number(row.started_at)
        .key("lastAt")
        .number(row.last_at)
        .key("bytes")
        .number(row.bytes)
        .end_object();
  }
  out.end_array();
  return std::move(out).take();
}

// tools is the number of tool calls in an agent turn and is 0 for a user prompt; at is 0 when the
// line had no readable stamp.
std::string claude_transcript_json(const std::vector<ClaudeTranscriptItem>& items) {
  base::JsonWriter out;
  out.begin_array();
  for (const ClaudeTranscriptItem& item : items) {
    out.begin_object()
        .key("role")
        .string(item.role)
        .key("text")
        .string(item.text)
        .key("at")
        .number(item.at)
        .key("tools")
        .number(item.tools)
        .end_object();
  }
  out.end_array();
  return std::move(out).take();
}

}  // namespace qor::agent
