// Several windows' desks on one application-data folder, each a headless desk process
// (desk_window_main.cpp) driven through its standard input and watched through its output.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "qor/base/file_lock.h"
#include "qor/base/process.h"
#include "qor/desk/frames.h"
#include "qor/desk/handshake.h"
#include "qor/desk/host_file.h"
#include "qor/desk/pending_calls.h"
#include "qor/testing/temp_tree.h"

namespace qor::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// One child process and the thread that collects its output. Lines are only ever appended, so a
// search from 0 also finds old ones; to match only what follows a command, take size() before
// sending it and pass that as `from`.
class DeskWindow {
 public:
  // Returns only after the child has printed its "started" line, so label is set before a test
  // uses the window.
  explicit DeskWindow(const std::filesystem::path& config, std::vector<std::string> more = {},
                      bool short_waits = true) {
    base::SpawnOptions options;
    options.program = QOR_DESK_WINDOW;
    if (short_waits) options.args = {"--short-waits"};
    for (auto& arg : more) options.args.push_back(std::move(arg));
    // Windows given the same folder share one desk, and the desk of the user running the tests is
    // left alone.
    options.env_changes = {{"XDG_CONFIG_HOME", config.string()}};
    options.stderr_mode = base::Stdio::kInherit;
    std::string error;
    child_ = base::ChildProcess::spawn(options, &error);
    if (!child_) throw std::runtime_error(error);
    // The lambda takes over the stdout handle, which therefore stays open for as long as the
    // reader runs.
    reader_ = std::thread([this, fd = child_->take_stdout()]() mutable { read_all(fd.get()); });
    // "started " is 8 characters and a label 9: "started wabcdef01 host" gives "wabcdef01".
    label = line_with("started ").substr(8, 9);
  }
  // The order matters: ending the child closes its end of the pipe, which makes read_all return,
  // and only then can join finish.
  ~DeskWindow() {
    child_->kill();
    child_->wait();
    reader_.join();
  }

  // A failed write is not reported here; it shows up later as a reply that line_with never finds.
  void send(const std::string& line) { (void)child_->write_stdin(line + "\n"); }
  // Ends the process but keeps the object, so the lines it printed can still be searched.
  void kill() { child_->kill(); }

  // The first line at or after `from` that contains `needle`; fails the test after `limit`.
  std::string line_with(const std::string& needle, std::size_t from = 0,
                        std::chrono::milliseconds limit = 10s, std::size_t* at = nullptr) {
    std::unique_lock lock(mutex_);
    std::string found;
    // The lines already collected are searched before the first wait, so an answer that arrives
    // between send and this call is not missed.
    bool ok = changed_.wait_for(lock, limit, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        if (lines_[i].find(needle) != std::string::npos) {
          found = lines_[i];
          // The index lets a caller compare the order of two lines.
          if (at != nullptr) *at = i;
          return true;
        }
      }
      return false;
    });
    // A miss is recorded without stopping the test, and the caller gets an empty string. The lock
    // is held again after the wait, as dump_locked needs.
    EXPECT_TRUE(ok) << label << " never printed: " << needle << "\n" << dump_locked();
    return found;
  }
  bool has(const std::string& needle) {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_) {
      if (line.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  // Counts lines, not occurrences: a line that holds the needle twice adds 1.
  std::size_t count(const std::string& needle) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& line : lines_) n += line.find(needle) != std::string::npos;
    return n;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }

  std::string label;

 private:
  void read_all(int fd) {
    // Holds the start of a line whose end has not been read yet. If one read ends in "reply 1 o"
    // and the next begins with "k null", the line is stored once, whole.
    std::string pending;
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      // End of the pipe or an error ends the thread; an unfinished last line is dropped.
      if (n <= 0) return;
      pending.append(chunk, static_cast<std::size_t>(n));
      std::size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        std::lock_guard lock(mutex_);
        lines_.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
        changed_.notify_all();
      }
    }
  }
  // The caller must hold mutex_, which can't be locked twice by one thread.
  std::string dump_locked() {
    std::string out;
    for (const auto& line : lines_) out += "  " + line + "\n";
    return out;
  }

  std::unique_ptr<base::ChildProcess> child_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_, as the reader thread appends while the test searches.
  std::vector<std::string> lines_;
};

// Each test gets its own configuration folder. The windows are locals of the test body, so they
// end before the fixture and its folder do.
class DeskWindows : public ::testing::Test {
 protected:
  std::filesystem::path data() const { return config.path() / "com.scrivlet.desktop"; }
  // Meant for use once a window has printed kHostLine. If the file can't be parsed the test fails
  // and gets an empty record.
  desk::HostFile host_file() const {
    auto file = desk::parse_host_file(testing::TempTree::read(data() / "desk-host.json"));
    EXPECT_TRUE(file) << file.error();
    return file ? *file : desk::HostFile{};
  }
  testing::TempTree config;
};

// desk.lock taken by the test, so no window becomes the host.
base::FileLock hold_desk_lock(const std::filesystem::path& data) {
  // No window may have run yet, so the folder the lock goes in may not exist.
  std::filesystem::create_directories(data);
  base::FileLock lock = base::try_lock_file(data / "desk.lock");
  EXPECT_EQ(lock.outcome, base::FileLock::Outcome::kLocked);
  // The caller keeps this object for as long as no window may become the host.
  return lock;
}

// The test in the host's place: it holds desk.lock, listens on the loopback interface and
// records its port and secret in desk-host.json.
struct FakeHost {
  // The lock comes first: it keeps every window from taking the host role and creates the folder
  // that desk-host.json is written to.
  explicit FakeHost(const std::filesystem::path& data) : lock(hold_desk_lock(data)) {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the system picks a free one; getsockname reads it back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening starts before the port is recorded, so a window that reads the file can connect at
    // once, even if accept_window is called later.
    EXPECT_EQ(::listen(listener, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    EXPECT_EQ(desk::write_host_file(data / "desk-host.json",
                                    {ntohs(address.sin_port), secret, 1, "wfake0000"}),
              std::nullopt);
  }
  ~FakeHost() { ::close(listener); }
  // The next connection of a window, or -1 when none comes within 5 s.
  int accept_window() const {
    // The caller owns the returned descriptor and closes it.
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return -1;
    return ::accept(listener, nullptr, nullptr);
  }

  // Members are initialised in this order, so the lock is held and the secret made before the
  // constructor's body records them.
  base::FileLock lock;
  std::string secret = desk::make_link_secret();
  int listener = -1;
};

// The next line `fd` gives (without its line feed), or "" after 5 s or at its end.
std::string next_line(int fd, std::string& buffer) {
  for (;;) {
    if (auto end = buffer.find('\n'); end != std::string::npos) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      return line;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return "";
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return "";
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// Log messages that show how a window settled. They are matched as parts of a line because the log
// prints a category and level before them.
const char* kHostLine = "this window is the host";
const char* kJoinedLine = "joined the host Scrivlet window";

TEST_F(DeskWindows, ThreeAtOnceGiveOneHostAndOneDesk) {
  // Held by pointer because a DeskWindow can't be moved: it owns a mutex, and its reader thread
  // keeps its address.
  std::vector<std::unique_ptr<DeskWindow>> windows;
  for (int i = 0; i < 3; ++i) windows.push_back(std::make_unique<DeskWindow>(config.path()));
  // Wait until every window has settled as host or joined.
  for (auto& w : windows) {
    // Either line may come, so this polls with has, which doesn't fail the test on a miss: at most
    // 100 times 50 ms, or 5 s, for each window.
    for (int i = 0; i < 100 && !w->has(kHostLine) && !w->has(kJoinedLine); ++i) {
      std::this_thread::sleep_for(50ms);
    }
  }
  int hosts = 0;
  DeskWindow* host = nullptr;
  std::vector<DeskWindow*> joined;
  for (auto& w : windows) {
    if (w->has(kHostLine)) {
      ++hosts;
      host = w.get();
    } else {
      joined.push_back(w.get());
    }
  }
  // These two stop the test on failure, since host and joined[1] are used below.
  ASSERT_EQ(hosts, 1);
  ASSERT_EQ(joined.size(), 2u);
  // A window that had not settled in time was counted as joined too; this demands the real line.
  for (auto* w : joined) w->line_with(kJoinedLine);

  joined[0]->send("cmd 1 desk_windows {}");
  // "reply 1 ok " is 11 characters; the JSON starts after it.
  json list = json::parse(joined[0]->line_with("reply 1 ok").substr(11));
  EXPECT_EQ(list["host"], host->label);
  EXPECT_EQ(list["me"], joined[0]->label);
  EXPECT_EQ(list["windows"].size(), 3u);

  // A settings change in one joined window reaches the host and the other one, not itself.
  joined[0]->send("host 2 settings null");
  joined[0]->line_with("reply 2 ok null");
  host->line_with("event desk:settings-changed null");
  joined[1]->line_with("event desk:settings-changed null");
  // Checked last, when the other two windows have already received the event.
  EXPECT_FALSE(joined[0]->has("event desk:settings-changed"));
}

TEST_F(DeskWindows, AJoinedWindowsCallsRunOnTheHost) {
  DeskWindow host(config.path());
  host.line_with(kHostLine);
  DeskWindow other(config.path());
  other.line_with(kJoinedLine);

  // The faked companion prints the call in the process where it runs, so the line on the host
  // shows that the call crossed the link. It echoes the command, without the "companion." prefix.
  other.send(R"(host 1 companion.status {"x":1})");
  host.line_with(R"(companion status {"x":1})");
  other.line_with(R"(reply 1 ok {"command":"status"})");
  other.send("host 2 hook.status null");
  other.line_with(R"(reply 2 err "unknown hook command: status")");

  // A request for the joined window waits for its page, then reaches it.
  host.send("route phone1 7 agent.open {\"w\":\"" + other.label + "\"}");
  // JSON keys are dumped in alphabetical order, so the error comes before the id and the kind.
  host.line_with(
      R"(deliver phone1 {"e":"window-not-ready: that Scrivlet window is still starting")");
  other.send("cmd 3 desk_listener_ready {}");
  other.line_with("reply 3 ok null");
  // The reply to the joined window is not enough: the host does the routing, so it must be seen to
  // know that the page is ready.
  host.line_with("\"ready\":true");
  host.send("route phone1 8 agent.open {\"w\":\"" + other.label + "\"}");
  other.line_with(R"(event companion:request {"device":"phone1","id":8,"method":"agent.open")");
  host.send("route phone1 9 agent.open {\"w\":\"wnobody00\"}");
  host.line_with(R"("e":"window-closed: that Scrivlet window has closed","id":9)");

  // A conversation handed to the host is adopted by its page.
  other.send("cmd 4 desk_handoff {\"window\":\"" + host.label + "\",\"record\":{\"id\":\"c1\"}}");
  // The hand-off stays unanswered until the page sends desk_adopted with the same n. The number
  // goes up with each hand-off, from 1 to 2 here.
  host.line_with(R"(event desk:adopt {"n":1,"record":{"id":"c1"}})");
  host.send(R"(cmd 5 desk_adopted {"n":1})");
  other.line_with("reply 4 ok null");
  other.send("cmd 6 desk_handoff {\"window\":\"" + host.label + "\",\"record\":null}");
  host.line_with(R"(event desk:adopt {"n":2,"record":null})");
  // The error the page gives becomes the error of the hand-off waiting in the other window.
  host.send(R"(cmd 7 desk_adopted {"n":2,"error":"that is not a conversation"})");
  other.line_with(R"(reply 6 err "that is not a conversation")");

  // Claims: a folder one window holds is refused to the other.
  other.send(R"(cmd 8 desk_claim {"root":"/srv/proj/"})");
  other.line_with(R"(reply 8 ok {"ok":true})");
  host.send(R"(cmd 9 desk_claim {"root":"/srv/proj"})");
  host.line_with("reply 9 ok {\"ok\":false,\"window\":\"" + other.label + "\"}");
  host.send(R"(cmd 10 desk_where {"root":"/srv/proj"})");
  host.line_with("reply 10 ok \"" + other.label + "\"");
  // The focus runs in the window named, so it is that process which prints "raise", while the
  // reply goes to the caller.
  host.send("cmd 11 desk_focus {\"window\":\"" + other.label + "\"}");
  other.line_with("raise");
  host.line_with("reply 11 ok null");
}

// The page sends null for what it leaves unset: each of these reads it as "not given".
TEST_F(DeskWindows, NullArgumentsAreNotGiven) {
  DeskWindow host(config.path());
  host.line_with(kHostLine);
  DeskWindow other(config.path());
  other.line_with(kJoinedLine);

  // A null root gives up the window's folder: the other window may then claim it.
  other.send(R"(cmd 1 desk_claim {"root":"/srv/proj"})");
  other.line_with(R"(reply 1 ok {"ok":true})");
  other.send(R"(cmd 2 desk_claim {"root":null})");
  other.line_with(R"(reply 2 ok {"ok":true})");
  // This claim would be refused with the holder's label if the null root had left the folder
  // taken.
  host.send(R"(cmd 3 desk_claim {"root":"/srv/proj"})");
  host.line_with(R"(reply 3 ok {"ok":true})");

  // A null error is a conversation taken.
  other.send("cmd 4 desk_handoff {\"window\":\"" + host.label + "\",\"record\":{\"id\":\"c\"}}");
  host.line_with(R"(event desk:adopt {"n":1,"record":{"id":"c"}})");
  host.send(R"(cmd 5 desk_adopted {"n":1,"error":null})");
  host.line_with("reply 5 ok null");
  other.line_with("reply 4 ok null");

  // A null path opens an empty window.
  other.send(R"(cmd 6 desk_open_window {"path":null,"wait":false})");
  // The faked launcher prints "-" when it is given no folder.
  host.line_with("launch -");
  other.line_with(R"(reply 6 ok {"window":null})");
}

TEST_F(DeskWindows, OpeningAndClosingOtherWindows) {
  DeskWindow host(config.path());
  host.line_with(kHostLine);
  DeskWindow other(config.path());
  other.line_with(kJoinedLine);
  // Real folders, because open refuses a path that is not one, as the first call below shows.
  auto folder = config.mkdir("proj").string();
  auto second = config.mkdir("second").string();

  other.send(R"(host 1 open {"path":"/no/such/folder"})");
  other.line_with(R"(reply 1 err "not a folder: /no/such/folder")");
  other.send("host 2 open {\"path\":\"" + folder + "\"}");
  // The joined window asks, but the host does the launching.
  host.line_with("launch " + folder);
  other.line_with(R"(reply 2 ok {"window":null})");
  other.send("host 3 open {}");
  host.line_with("launch -");
  other.line_with(R"(reply 3 ok {"window":null})");
  host.send("cmd 4 desk_claim {\"root\":\"" + folder + "\"}");
  host.line_with(R"(reply 4 ok {"ok":true})");
  // The host already holds this folder, so even with a wait the answer names the holder and marks
  // it as existing. The trailing slash makes no difference.
  other.send("host 5 open {\"path\":\"" + folder + "/\",\"wait\":true}");
  other.line_with("reply 5 ok {\"existing\":true,\"window\":\"" + host.label + "\"}");
  // Nobody claims the second folder: the wait ends with its sentence.
  other.send("host 6 open {\"path\":\"" + second + "\",\"wait\":true}");
  // With short waits the desk gives up after 1 s, well inside the 10 s line_with allows.
  other.line_with(R"(reply 6 err "the new Scrivlet window did not open that folder in time")");

  // The joined window closes the others: the host is asked last and its folder is kept to reopen.
  other.send("cmd 7 desk_close_others {}");
  host.line_with("event window:close-requested");
  // Two windows are open, so one other is asked. The faked page never closes the host, which keeps
  // running for the steps below.
  other.line_with(R"(reply 7 ok {"asked":1})");
  // Only the claimed folder is kept; the second one was never claimed by a window.
  EXPECT_EQ(testing::TempTree::read(data() / "desk-reopen.json"), "[\"" + folder + "\"]");
  other.send("cmd 8 desk_forget_reopen {}");
  other.line_with("reply 8 ok null");
  EXPECT_FALSE(std::filesystem::exists(data() / "desk-reopen.json"));
}

TEST_F(DeskWindows, ASafeModeHostOpensNoOtherWindow) {
  DeskWindow host(config.path(), {"--safe"});
  host.line_with(kHostLine);
  host.send(R"(host 1 open {"path":"/no/such/folder"})");
  // The path does not exist either, yet the answer is about safe mode, so that is decided before
  // the path is looked at.
  host.line_with(
      R"(reply 1 err "safe mode does not open other windows; restart normally to use several")");
  EXPECT_FALSE(host.has("launch"));
}

// Reads what the host sends on a fresh connection after `line`: the bytes until it closes.
std::string answer_to(std::uint16_t port, const std::string& line, bool* closed) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  std::string got;
  *closed = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 3000) <= 0) break;
    char chunk[512];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // An error counts as closed too: a host that closes with bytes still unread resets the
    // connection, and recv then gives -1 instead of 0.
    if (n <= 0) {
      *closed = true;
      break;
    }
    got.append(chunk, static_cast<std::size_t>(n));
    if (got.find('\n') != std::string::npos) break;
  }
  ::close(fd);
  return got;
}

TEST_F(DeskWindows, EachBadHelloGetsNoByte) {
  DeskWindow host(config.path());
  host.line_with(kHostLine);
  desk::HostFile file = host_file();
  desk::WindowInfo info;
  info.id = "wabcdef01";
  info.pid = 1;
  // One nonce for the good hello and the stale one, kept so that the good line can be sent twice.
  std::string nonce = desk::make_hello_nonce();
  std::string good = desk::hello_frame_text(file.secret, nonce, info) + "\n";
  // Carries the secret itself and no proof, which must not be accepted even though the secret is
  // right.
  json raw = {{"t", "hello"}, {"secret", file.secret}, {"info", desk::window_info_json(info)}};
  json wrong = json::parse(good);
  // The right secret, but the proof belongs to another nonce than the one in the frame.
  wrong["proof"] = desk::hello_proof(file.secret, desk::make_hello_nonce());
  // Well formed throughout, but proved with a secret that is not the host's.
  std::string stale = desk::hello_frame_text(desk::make_link_secret(), nonce, info) + "\n";

  bool closed = false;
  // The good hello has to go first. It shows that the form is accepted, so the others fail for
  // their own fault, and it uses up the nonce that makes the same line bad below.
  EXPECT_NE(answer_to(file.port, good, &closed).find("\"t\":\"welcome\""), std::string::npos);
  // The last entry is 71680 bytes without a line feed, so it never becomes a whole line that could
  // be checked.
  const std::string bad[] = {raw.dump() + "\n", wrong.dump() + "\n", stale,
                             good /* the same nonce again */, std::string(70 * 1024, 'x')};
  for (const std::string& line : bad) {
    EXPECT_EQ(answer_to(file.port, line, &closed), "") << line.substr(0, 120);
    EXPECT_TRUE(closed) << line.substr(0, 120);
  }
}

// A connection to the host that says nothing (the caller closes it).
int silent_connection(std::uint16_t port) {
  // SOCK_CLOEXEC keeps a child started later from inheriting the socket, which would hold the
  // connection open after the test closes it.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// Whether the host closed `fd` within `limit`.
bool closed_within(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char byte;
  // Only an orderly close gives 0; a byte from the host gives 1 and so counts as open.
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

std::uint64_t wakeups(DeskWindow& host) {
  // Taken before the command, so the answer to an earlier call can't be matched again.
  std::size_t before = host.size();
  host.send("wakeups");
  return std::stoull(host.line_with("wakeups ", before).substr(8));
}

// With no descriptor left, accept fails while the connection stays in the queue, so the listener
// stays ready and a plain loop would spin.
TEST_F(DeskWindows, AHostOutOfDescriptorsWaitsBetweenAcceptsAndKeepsAnswering) {
  DeskWindow host(config.path());
  host.line_with(kHostLine);
  desk::HostFile file = host_file();
  // The limit drops to the lowest free number: descriptors already open go on working, but no new
  // one can be made.
  host.send("starve-fds");
  host.line_with("starved");
  std::vector<int> silent;
  // The system completes these connections on its own, so connect succeeds although the host can't
  // accept them.
  for (int i = 0; i < 40; ++i) silent.push_back(silent_connection(file.port));
  std::this_thread::sleep_for(300ms);
  std::uint64_t first = wakeups(host);
  std::this_thread::sleep_for(1s);
  // A loop that went straight back to waiting would wake thousands of times a second.
  EXPECT_LT(wakeups(host) - first, 40u);
  std::size_t before = host.size();
  host.send("cmd 1 desk_windows {}");
  EXPECT_NE(host.line_with("reply 1 ", before).find("reply 1 ok"), std::string::npos);
  // Accepting failed again and again, but the message is logged once.
  EXPECT_EQ(host.count("could not take another window's connection (accept: Too many open files"),
            1u);
  host.send("feed-fds");
  host.line_with("fed");
  for (int fd : silent) ::close(fd);

  desk::WindowInfo info;
  info.id = "wabcdef02";
  info.pid = 1;
  bool closed = false;
  // A fresh nonce and a full welcome show that the host accepts again once descriptors are back.
  std::string hello = desk::hello_frame_text(file.secret, desk::make_hello_nonce(), info) + "\n";
  EXPECT_NE(answer_to(file.port, hello, &closed).find("\"t\":\"welcome\""), std::string::npos);
}

TEST_F(DeskWindows, ConnectionsThatHaveNotSaidHelloAreCappedOldestFirst) {
  // With short waits a silent connection is dropped after 1 s anyway, which would hide the effect
  // of the cap.
  DeskWindow host(config.path(), {}, /*short_waits=*/false);
  host.line_with(kHostLine);
  desk::HostFile file = host_file();
  std::vector<int> silent;
  // One more than may wait at a time: of 17, the first is closed and 16 stay.
  for (int i = 0; i < 17; ++i) {
    silent.push_back(silent_connection(file.port));
    std::this_thread::sleep_for(30ms);  // accepted in this order
  }
  // The hello wait is 5 s: closed in far less, the oldest made room for the newest.
  EXPECT_TRUE(closed_within(silent[0], 2s));
  // A limit of 0 looks at each one without waiting, so the loop ends before the hello wait could
  // close the rest.
  for (std::size_t i = 1; i < silent.size(); ++i) {
    EXPECT_FALSE(closed_within(silent[i], 0ms)) << i;
  }
  for (int fd : silent) ::close(fd);
}

TEST_F(DeskWindows, ALinkPlantedAtTheLockIsReplaced) {
  std::filesystem::create_directories(data());
  // The link's target does not exist. The window must still become the host, with a lock file of
  // its own at that path.
  std::filesystem::create_symlink(config.path() / "nowhere", data() / "desk.lock");
  DeskWindow window(config.path());
  window.line_with(kHostLine);
  // is_symlink looks at the path itself and doesn't follow it.
  EXPECT_FALSE(std::filesystem::is_symlink(data() / "desk.lock"));
}

TEST_F(DeskWindows, AHostWithoutProofIsRefusedAndItsFramesNeverServed) {
  FakeHost fake(data());
  DeskWindow window(config.path());
  // Two rounds, because the window connects again after the first refusal and must refuse in the
  // same way.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int peer = fake.accept_window();
    ASSERT_GE(peer, 0) << "the window did not (re)connect";
    // The welcome has no proof. The call and the event travel in the same send, so they are
    // already there when the welcome is judged; serving them would print "raise" or "event
    // desk:windows".
    std::string frames = R"({"host":"wfake0000","t":"welcome"})"
                         "\n"
                         R"({"args":null,"n":1,"op":"focus","t":"call"})"
                         "\n"
                         R"({"name":"desk:windows","payload":{"host":"wfake0000"},"t":"event"})"
                         "\n";
    (void)::send(peer, frames.data(), frames.size(), MSG_NOSIGNAL);
    // Time for the window to read the frames before the connection ends.
    std::this_thread::sleep_for(300ms);
    ::close(peer);
  }
  EXPECT_FALSE(window.has("raise"));
  EXPECT_FALSE(window.has("event desk:windows"));
  EXPECT_FALSE(window.has(kJoinedLine));
}

TEST_F(DeskWindows, AWindowServesTheCallsOfAHostThatProvedItself) {
  FakeHost fake(data());
  DeskWindow window(config.path());
  int peer = fake.accept_window();
  ASSERT_GE(peer, 0) << "the window did not connect";
  std::string buffer;
  // accept_hello needs the nonces seen so far in order to spot a repeat; one connection needs only
  // this empty set.
  desk::SeenNonces seen;
  auto hello = desk::accept_hello(next_line(peer, buffer), fake.secret, seen);
  ASSERT_TRUE(hello) << "the window's hello did not hold";
  // The proof is made from the secret and the nonce of this window's hello, so the welcome can be
  // built only after the hello has been read.
  std::string frames = desk::welcome_frame_text("wfake0000", fake.secret, hello->nonce) + "\n";
  struct Row {
    const char* op;
    desk::Reply reply;
    const char* printed;  // what the window shows, or nothing
  };
  const Row rows[] = {
      {"focus", desk::Reply::ok(nullptr), "raise"},
      {"close", desk::Reply::ok(nullptr), "event window:close-requested"},
      {"move", desk::Reply::fail("unknown window call: move"), nullptr},
  };
  std::uint64_t n = 0;
  // The calls, numbered 1 to 3, go out together with the welcome, so the window must go on from
  // the handshake to the frames behind it without losing any.
  for (const Row& row : rows) frames += desk::call_frame_text(++n, row.op, nullptr) + "\n";
  (void)::send(peer, frames.data(), frames.size(), MSG_NOSIGNAL);
  window.line_with(kJoinedLine);

  // The answers may come in any order, among the window's other frames.
  std::vector<std::string> answers;
  // Ends with one answer for each row, or with an empty line after 5 s of silence, so a missing
  // answer fails below and doesn't hang the test.
  while (answers.size() < std::size(rows)) {
    std::string line = next_line(peer, buffer);
    if (line.empty()) break;
    if (line.find(R"("t":"ret")") != std::string::npos) answers.push_back(line);
  }
  // Numbering starts again so that each row is matched with the number its call was sent under.
  n = 0;
  for (const Row& row : rows) {
    std::string expected = desk::ret_frame_text(++n, row.reply);
    EXPECT_NE(std::find(answers.begin(), answers.end(), expected), answers.end())
        << row.op << ": " << expected;
    if (row.printed != nullptr) window.line_with(row.printed);
  }
  ::close(peer);
}

TEST_F(DeskWindows, HostOperationsRefuseWhatTheyCannotDo) {
  DeskWindow host(config.path());
  host.line_with(kHostLine);
  DeskWindow other(config.path());
  other.line_with(kJoinedLine);
  struct Row {
    const char* call;
    const char* error;
  };
  // A window given as the number 7 gets the same answer as one left out; a well-formed label that
  // nobody has gets its own.
  const Row rows[] = {
      {"reboot null", "unknown desk call: reboot"},
      {"focus {}", "which window?"},
      {R"(focus {"window":7})", "which window?"},
      {"handoff null", "which window?"},
      {"where {}", "which folder?"},
      {R"(focus {"window":"wnobody00"})", "that Scrivlet window has closed"},
  };
  // The same answer whether the host runs the call for itself or for a joined window.
  int id = 0;
  for (DeskWindow* window : {&host, &other}) {
    for (const Row& row : rows) {
      // The numbers run on across both windows, 1 to 6 for the host and 7 to 12 for the other, so
      // no reply can be taken for another row's.
      std::string n = std::to_string(++id);
      window->send("host " + n + " " + row.call);
      // Dumping the text as JSON adds the quotes that the printed error has.
      window->line_with("reply " + n + " err " + json(row.error).dump());
    }
  }

  // A hand-off that the taking page never answers fails after its wait.
  other.send("cmd 99 desk_handoff {\"window\":\"" + host.label + "\",\"record\":{\"id\":\"c1\"}}");
  host.line_with("event desk:adopt");
  // Short waits bring the wait for an adoption down to 2 s.
  other.line_with(R"(reply 99 err "the other window did not take the conversation")");
}

TEST_F(DeskWindows, AWindowThatEndsFailsTheHostsCallToIt) {
  DeskWindow host(config.path());
  host.line_with(kHostLine);
  // Held by pointer so that it can be ended in the middle of the test.
  auto other = std::make_unique<DeskWindow>(config.path());
  other->line_with(kJoinedLine);
  host.send("cmd 1 desk_handoff {\"window\":\"" + other->label + "\",\"record\":{}}");
  // The hand-off must have reached the page first; otherwise the window could end before there is
  // a call to fail.
  other->line_with("event desk:adopt");
  other.reset();
  // The sentence differs from the one for an adoption that ran out of time, so it shows that the
  // call failed because the window ended.
  host.line_with(R"(reply 1 err "that window closed")");
}

TEST_F(DeskWindows, AnOpenThatWaitsIsAnsweredByTheWindowThatClaimsTheFolder) {
  // The desk's own waits: the claim below may take as long as a window's start.
  DeskWindow host(config.path(), {}, false);
  host.line_with(kHostLine);
  DeskWindow asker(config.path(), {}, false);
  asker.line_with(kJoinedLine);
  auto folder = config.mkdir("proj").string();
  asker.send("host 1 open {\"path\":\"" + folder + "\",\"wait\":true}");
  // The faked launcher only prints; no process starts, and the asker's call stays open.
  host.line_with("launch " + folder);
  // The window the host would have started, standing in for it.
  DeskWindow opened(config.path());
  opened.line_with(kJoinedLine);
  opened.send("cmd 1 desk_claim {\"root\":\"" + folder + "/\"}");
  opened.line_with(R"(reply 1 ok {"ok":true})");
  // No "existing" here, unlike the answer for a folder that was held before the call.
  asker.line_with("reply 1 ok {\"window\":\"" + opened.label + "\"}");
}

TEST_F(DeskWindows, ACallWithNoHostAnsweringFails) {
  // desk.lock is held and no host is recorded: the window looks for a host role or link and
  // gives up.
  base::FileLock lock = hold_desk_lock(data());
  DeskWindow window(config.path());
  window.send("host 1 windows null");
  // Twice the usual limit, since the window keeps looking for a host before it gives up.
  window.line_with(R"(reply 1 err "no Scrivlet host window is answering")", 0, 20s);
  EXPECT_FALSE(window.has(kJoinedLine));
}

TEST_F(DeskWindows, RequestsReachTheirWindowAndTheAnswersGoBack) {
  DeskWindow host(config.path());
  host.line_with(kHostLine);
  DeskWindow other(config.path());
  other.line_with(kJoinedLine);
  other.send("cmd 1 desk_listener_ready {}");
  host.line_with("\"ready\":true");
  // The host's own page has to report ready as well, because requests below are routed to both
  // windows.
  host.send("cmd 2 desk_listener_ready {}");
  host.line_with("reply 2 ok null");

  // desk.focus raises the window, then selects the conversation, then answers.
  for (DeskWindow* window : {&other, &host}) {
    // The second pass prints much the same lines as the first, so each pass searches only from its
    // own start.
    std::size_t from = window->size();
    std::size_t host_from = host.size();
    // A request without "w" goes to the host itself.
    std::string params =
        window == &host ? "{\"conv\":\"c1\"}" : "{\"w\":\"" + other.label + "\",\"conv\":\"c1\"}";
    host.send("route phone1 5 desk.focus " + params);
    std::size_t raised = 0, selected = 0;
    window->line_with("raise", from, 10s, &raised);
    window->line_with(R"(event hook:select-conversation {"conversation":"c1"})", from, 10s,
                      &selected);
    // Both are indexes into the same window's output, so the smaller one was printed first.
    EXPECT_LT(raised, selected);
    host.line_with(
        R"(deliver phone1 {"id":5,"k":"res","p":{"ok":true,"window":")" + window->label + R"("}})",
        host_from);
  }

  // windows.list is answered only when it has an id.
  host.send("route phone1 - windows.list {}");
  // Sent after the request without an id, so by the time this one is answered the earlier one has
  // been read; the count below then finds a single list.
  host.send("route phone1 6 windows.list {}");
  host.line_with(R"(deliver phone1 {"id":6,"k":"res","p":{"host":")" + host.label);
  EXPECT_EQ(host.count(R"("p":{"host":")"), 1u);

  // A desk.hello answer gains the answering window and the list, once; a second answer to the
  // same id goes back as it is.
  for (DeskWindow* window : {&host, &other}) {
    std::string w = window == &host ? "{}" : "{\"w\":\"" + other.label + "\"}";
    std::size_t from = host.size();
    host.send("route phone1 7 desk.hello " + w);
    window->line_with(R"(event companion:request {"device":"phone1","id":7,"method":"desk.hello")");
    // The host answers directly and the joined window over its link; either way the host delivers
    // the result.
    window->send(R"(respond phone1 7 {"features":["chat"]})");
    std::string answer = host.line_with(
        R"(deliver phone1 {"id":7,"k":"res","p":{"features":["chat","windows"])", from);
    EXPECT_NE(answer.find("\"window\":\"" + window->label + "\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"windows\":[{"), std::string::npos) << answer;
    window->send(R"(respond phone1 7 {"features":["chat"]})");
    // The closing braces right after "chat" match only the unchanged answer, so the first one,
    // which also lists "windows", can't satisfy this.
    host.line_with(R"(deliver phone1 {"id":7,"k":"res","p":{"features":["chat"]}})", from);
  }
}

TEST_F(DeskWindows, TheCompanionsStateReachesEveryWindowsPage) {
  DeskWindow host(config.path());
  host.line_with(kHostLine);
  DeskWindow other(config.path());
  other.line_with(kJoinedLine);
  // Waits until the host's list of windows has arrived over the link before the state is sent.
  other.line_with("event desk:windows");
  // The keys are in alphabetical order, so the state is printed again with exactly this text.
  const std::string state = R"({"device":"p1","kind":"peer","online":true})";
  host.send("state " + state);
  host.line_with("event companion:state " + state);
  other.line_with("event companion:state " + state);
}

TEST_F(DeskWindows, KillingTheHostHandsTheDeskToASurvivor) {
  auto host = std::make_unique<DeskWindow>(config.path());
  host->line_with(kHostLine);
  DeskWindow a(config.path());
  a.line_with(kJoinedLine);
  DeskWindow b(config.path());
  b.line_with(kJoinedLine);
  // A call that waits on the host's page while the host dies.
  a.send("cmd 1 desk_handoff {\"window\":\"" + host->label + "\",\"record\":{}}");
  // Makes sure the call is waiting on the host's page when the host is killed.
  host->line_with("event desk:adopt");
  host->kill();
  a.line_with(R"(reply 1 err "the host window closed")");

  // Either window may win the role, so both are polled, for up to 5 s.
  for (int i = 0; i < 100 && !a.has("this window took over") && !b.has("this window took over");
       ++i) {
    std::this_thread::sleep_for(50ms);
  }
  DeskWindow* survivor = a.has("this window took over") ? &a : &b;
  DeskWindow* other = survivor == &a ? &b : &a;
  EXPECT_FALSE(other->has("this window took over"));
  other->line_with(kJoinedLine, 0, 10s);
  // The first joined line came from the old host; a second one means the window has joined again.
  for (int i = 0; i < 100 && other->count(kJoinedLine) < 2; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(other->count(kJoinedLine), 2u) << "the other window rejoined the new host";
  std::size_t from = other->size();
  other->send("cmd 2 desk_windows {}");
  json list = json::parse(other->line_with("reply 2 ok", from).substr(11));
  EXPECT_EQ(list["host"], survivor->label);
  // The survivor and the other window remain; the killed host is no longer listed.
  EXPECT_EQ(list["windows"].size(), 2u);
}

}  // namespace
}  // namespace qor::shell
