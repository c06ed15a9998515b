/*
 * Talks to the Culvex program over a Unix stream socket and turns its answers into states and
 * labels the mirror can show. A request opens its own connection, checks the peer's account, sends
 * one JSON line and reads one line back, all under a single deadline. Status, pairing and the
 * destination label build on that exchange. Files meant for upload live in a staging folder under
 * the app data, whose Quorvane subfolder is the one registered as a pair.
 */
#include "qor/mirror/culvex.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qor/base/app_data.h"
#include "qor/base/json_reader.h"
#include "qor/base/os_error.h"
#include "qor/base/path_search.h"
#include "qor/base/process.h"
#include "qor/base/unique_fd.h"
#include "qor/base/utf8.h"
#include "qor/mirror/paths.h"

namespace qor::mirror {

namespace fs = std::filesystem;

namespace {

using Reply = base::Outcome<nlohmann::json>;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTimedOut = "Culvex did not answer within 5 seconds";

// Cut to 0 once the deadline has passed, because poll takes a negative timeout as a wait without
// end.
int millis_left(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for `events` on fd until the deadline; false when it passed.
bool wait_for(int fd, short events, Clock::time_point until) {
  // The time left is worked out anew on each turn, so signals that interrupt poll cannot stretch
  // the wait. A true return may also mean an error or hang-up on fd, which the next call on it
  // then shows.
  while (true) {
    pollfd p{fd, events, 0};
    int ready = ::poll(&p, 1, millis_left(until));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // let the following call report the error
  }
}

}  // namespace

void write_culvex_state(base::JsonWriter& out, const CulvexState& s) {
  out.begin_object().key("installed").boolean(s.installed).key("running").boolean(s.running);
  out.key("signedIn").boolean(s.signed_in).key("email").string(s.email);
  out.key("driveType").string(s.drive_type).end_object();
}

// CULVEX_SOCKET wins and is taken as it is. Otherwise the name comes from USERNAME, then USER,
// then "user", passing over a value that is not valid UTF-8, and keeps just ASCII letters, digits,
// '-' and '_'. For example "Jo Doe.x" with XDG_RUNTIME_DIR set to /run/user/1000 gives
// /run/user/1000/culvex-JoDoex.
std::string culvex_socket_path(const EnvReader& env) {
  if (std::optional<std::string> given = env("CULVEX_SOCKET")) return *given;
  std::optional<std::string> user = env("USERNAME");
  if (!user || !base::utf8_valid(*user)) user = env("USER");
  if (!user || !base::utf8_valid(*user)) user = "user";
  std::string name;
  for (char c : *user) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_') {
      name.push_back(c);
    }
  }
  // An empty or relative value is ignored, since the socket path would then depend on the working
  // directory.
  std::optional<std::string> runtime = env("XDG_RUNTIME_DIR");
  std::string folder = runtime && !runtime->empty() && runtime->front() == '/'
                           ? *runtime
                           : "/run/user/" + std::to_string(::geteuid());
  return (fs::path(folder) / ("culvex-" + name)).string();
}

std::string culvex_request_line(std::string_view operation, const nlohmann::json& params) {
  base::JsonWriter out;
  out.begin_object().key("id").number(1).key("m").string(operation).key("p").value(params);
  out.end_object();
  return std::move(out).take() + "\n";
}

// A string under "err" makes a failure even when "ok" is there too. An answer that is no object,
// or has no "ok", succeeds with null, so callers must check the type before they read the value.
Reply culvex_reply_value(std::string_view line) {
  base::JsonResult<nlohmann::json> parsed = base::json_parse(line);
  if (!parsed) return Reply::failure(parsed.error());
  const nlohmann::json& value = *parsed;
  if (!value.is_object()) return Reply::success(nullptr);
  auto err = value.find("err");
  if (err != value.end() && err->is_string()) return Reply::failure(err->get<std::string>());
  auto ok = value.find("ok");
  return Reply::success(ok == value.end() ? nlohmann::json(nullptr) : *ok);
}

Reply culvex_request(const EnvReader& env, std::string_view operation, const nlohmann::json& params,
                     std::chrono::milliseconds deadline) {
  std::string path = culvex_socket_path(env);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The closing zero byte needs room too, hence >=. A path that does not fit is refused, because a
  // shortened one would name another socket.
  if (path.size() >= sizeof address.sun_path)
    return Reply::failure(base::os_error_text(ENAMETOOLONG));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  base::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return Reply::failure(base::os_error_text(errno));
  Clock::time_point until = Clock::now() + deadline;
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return Reply::failure(base::os_error_text(errno));
    if (!wait_for(socket.get(), POLLOUT, until)) return Reply::failure(std::string(kTimedOut));
    // Writable means only that the connect has ended; SO_ERROR tells whether it succeeded.
    int code = 0;
    socklen_t size = sizeof code;
    ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &code, &size);
    if (code != 0) return Reply::failure(base::os_error_text(code));
  }
  // The kernel's record of the peer's user id is compared before the first byte is sent, so no
  // request goes to a process of another user.
  ucred peer{};
  socklen_t peer_size = sizeof peer;
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 ||
      peer.uid != ::geteuid()) {
    return Reply::failure("Culvex runs under another account");
  }

  std::string request = culvex_request_line(operation, params);
  std::size_t sent = 0;
  // A non-blocking send may take just part of the line; sent marks where the next try goes on.
  // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE, which by default
  // ends the process.
  while (sent < request.size()) {
    ssize_t n = ::send(socket.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!wait_for(socket.get(), POLLOUT, until)) return Reply::failure(std::string(kTimedOut));
      continue;
    }
    return Reply::failure(base::os_error_text(errno));
  }

  std::string line;
  char buffer[8192];
  while (line.find('\n') == std::string::npos) {
    if (!wait_for(socket.get(), POLLIN, until)) return Reply::failure(std::string(kTimedOut));
    ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return Reply::failure(base::os_error_text(errno));
    // The peer closed before a newline came: what has arrived is parsed as the whole answer.
    if (n == 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
    // The cap bounds memory while no newline comes; a chunk that brings the newline is accepted
    // even if it passes the cap.
    if (line.size() > kCulvexReplyCap && line.find('\n') == std::string::npos) {
      return Reply::failure("Culvex answered more than 4 MiB");
    }
  }
  if (std::size_t end = line.find('\n'); end != std::string::npos) line.resize(end + 1);
  if (!base::utf8_valid(line)) return Reply::failure("stream did not contain valid UTF-8");
  return culvex_reply_value(line);
}

std::optional<fs::path> culvex_locate(const EnvReader& env) {
  if (std::optional<std::string> path = env("PATH")) {
    if (auto found = base::find_on_path("culvex", *path)) return found;
  }
  if (std::optional<std::string> local = env("LOCALAPPDATA")) {
    fs::path candidate = fs::path(*local) / "Programs" / "Culvex" / "culvex";
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

CulvexState culvex_status(const EnvReader& env) {
  CulvexState state;
  state.installed = culvex_locate(env).has_value();
  Reply reply = culvex_request(env, "status", nullptr);
  if (!reply) return state;
  // An answer proves the program is there even when culvex_locate did not find it.
  state.installed = true;
  state.running = true;
  const nlohmann::json& value = reply.value();
  if (!value.is_object()) return state;
  // Here and below, a field that is missing or of another type keeps its default and does not fail
  // the status.
  if (auto signed_in = value.find("signed_in");
      signed_in != value.end() && signed_in->is_boolean()) {
    state.signed_in = signed_in->get<bool>();
  }
  auto account = value.find("account");
  if (account != value.end() && account->is_object()) {
    auto email = account->find("email");
    if (email != account->end() && email->is_string()) state.email = email->get<std::string>();
    auto drive = account->find("drive_type");
    if (drive != account->end() && drive->is_string()) state.drive_type = drive->get<std::string>();
  }
  return state;
}

fs::path culvex_staging_dir(const fs::path& app_data) { return app_data / "onedrive-via-culvex"; }

bool culvex_dest_in_staging(const fs::path& app_data, std::string_view dest) {
  return path_within(fs::path(std::string(dest)), culvex_staging_dir(app_data));
}

// Creates the pair folder, registers it, then asks for a sync. A failed registration is returned,
// but the sync's outcome is dropped, so nullopt means registered, not uploaded.
std::optional<std::string> culvex_pair_and_sync(const fs::path& app_data, const EnvReader& env) {
  fs::path pair = culvex_staging_dir(app_data) / "Quorvane";
  std::error_code ec;
  fs::create_directories(pair, ec);
  if (ec) return "cannot create " + pair.string() + ": " + ec.message();
  // Culvex takes the folder as JSON text: a path that is no UTF-8 would register another folder.
  if (!base::utf8_valid(pair.string())) {
    return "the folder " + base::utf8_decode_lossy(pair.string()) +
           " cannot be handed to Culvex: its path is not valid Unicode";
  }
  nlohmann::json params = {{"local", pair.string()}, {"owner", "quorvane"}, {"remote", "Quorvane"}};
  Reply added = culvex_request(env, "pairs.add", params);
  if (!added) return "Culvex: " + added.error();
  (void)culvex_request(env, "sync", nullptr);
  return std::nullopt;
}

std::optional<SyncRoot> culvex_destination_label(const fs::path& app_data, const EnvReader& env) {
  CulvexState state = culvex_status(env);
  if (!state.signed_in) return std::nullopt;
  SyncRoot root;
  // The root is the staging folder and not the pair inside it, because a default destination adds
  // Quorvane and the slug to its sync root and so lands inside the pair.
  root.path = base::utf8_decode_lossy(culvex_staging_dir(app_data).string());
  root.label = state.email.empty() ? "OneDrive, uploaded by Culvex"
                                   : "OneDrive of " + state.email + ", uploaded by Culvex";
  // Any drive type other than "personal", an empty one included, counts as commercial.
  root.confidence = state.drive_type == "personal" ? SyncRootConfidence::personal
                                                   : SyncRootConfidence::commercial;
  root.source = "culvex";
  return root;
}

std::optional<std::string> culvex_open(const EnvReader& env) {
  std::optional<fs::path> program = culvex_locate(env);
  if (!program) return "Culvex is not installed";
  base::SpawnOptions options;
  options.program = program->string();
  return base::launch_detached(options);
}

std::optional<std::string> culvex_open_web_page() {
  base::SpawnOptions options;
  options.program = "xdg-open";
  options.args = {std::string(kCulvexWebPage)};
  if (auto failed = base::launch_detached(options)) {
    return "could not open the Culvex web page: " + *failed;
  }
  return std::nullopt;
}

// Matches by position: entry i of the result belongs to item i of the reply, and nullopt means
// unknown. With count 3 and a reply whose two states are "uploaded" and "busy", the result is
// true, nullopt, nullopt. Items past count are ignored.
std::vector<std::optional<bool>> culvex_upload_states(const nlohmann::json& reply,
                                                      std::size_t count) {
  std::vector<std::optional<bool>> states(count);
  if (!reply.is_array()) return states;
  for (std::size_t i = 0; i < count && i < reply.size(); ++i) {
    const nlohmann::json& item = reply[i];
    if (!item.is_object() || !item.contains("state") || !item["state"].is_string()) continue;
    const std::string& state = item["state"].get_ref<const std::string&>();
    if (state == "uploaded") states[i] = true;
    if (state == "pending" || state == "failed") states[i] = false;
  }
  return states;
}

}  // namespace qor::mirror
