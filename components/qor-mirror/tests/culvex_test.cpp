/*
 * Checks the client side of a one-line JSON protocol against real Unix socket servers, run on a
 * thread or in a forked child. FakeCulvex listens from its constructor on, answers from a script
 * and keeps what it was sent, so a test calls the client first and then compares both the result
 * and lines(). Settings reach the client through env_of readers, which leave the process
 * environment alone; the web page test swaps PATH itself. Programs to be started are shell scripts
 * that leave a file behind for the test to wait for.
 */
#include "qor/mirror/culvex.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "qor/testing/temp_tree.h"

namespace qor::mirror {
namespace {

namespace fs = std::filesystem;

int listen_at(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying at most one byte less than the field, into a zeroed address, keeps the path
  // terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening starts before the caller goes on, so a client may connect at once: the kernel queues
  // it until accept is called.
  EXPECT_EQ(::listen(fd, 8), 0);
  return fd;
}

// A stand-in for the upload program: records every request line and answers from a script
// (operation -> reply line), or stays silent when the reply is empty.
class FakeCulvex {
 public:
  // Members are initialised in declaration order, so path_ is already filled when listen_at reads
  // it. The thread starts in the body, after the mutex and the list it uses exist.
  explicit FakeCulvex(std::string path, std::map<std::string, std::string> replies)
      : path_(std::move(path)), replies_(std::move(replies)), fd_(listen_at(path_)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeCulvex() {
    // The flag ends the loop after a request in progress, and the shutdown wakes a blocked accept
    // with an error. The descriptor is closed only after the join, so the thread cannot accept on
    // a number that has been reused.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  // Returns a copy taken under the lock, since the server thread may still be appending.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // Serves one connection at a time and one request line per connection. Reading byte by byte
  // stops exactly at the newline, or at the end of input if the client closes early.
  void serve() {
    while (!stop_) {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string line;
      char c;
      while (::read(client, &c, 1) == 1) {
        line.push_back(c);
        if (c == '\n') break;
      }
      {
        // The line is recorded before the reply goes out, so a client that has its answer will
        // find its request in lines().
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
      }
      std::string op;
      auto at = line.find("\"m\":\"");
      // The marker is five characters long. In {"id":1,"m":"status","p":null} it is found at 8,
      // the name starts at 13 and its closing quote is at 19, so the length is 19 - 8 - 5 = 6.
      if (at != std::string::npos) op = line.substr(at + 5, line.find('"', at + 5) - at - 5);
      // An operation missing from the script gets an empty entry here, and so silence. Only this
      // thread touches the map once it runs.
      const std::string& reply = replies_[op];
      if (!reply.empty()) {
        (void)!::write(client, reply.data(), reply.size());
        ::close(client);
      } else {
        // Holds the connection open without a byte, so that a client with a shorter wait meets its
        // own timeout and not a closed connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        ::close(client);
      }
    }
  }
  std::string path_;
  std::map<std::string, std::string> replies_;
  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

// The reader owns a copy of the map, so it may outlive the argument. A name not listed gives
// nullopt, which differs from a name set to an empty string.
EnvReader env_of(std::map<std::string, std::string> values) {
  return [values](const char* name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(CulvexSocket, PathFromTheEnvironment) {
  EXPECT_EQ(culvex_socket_path(env_of({{"CULVEX_SOCKET", "/s"}, {"USERNAME", "x"}})), "/s");
  // The space and the dot are dropped from the user name: "A b.c" becomes "Abc". Without a user
  // name the last case falls back to "user".
  EXPECT_EQ(culvex_socket_path(env_of({{"XDG_RUNTIME_DIR", "/run/u"}, {"USERNAME", "A b.c"}})),
            "/run/u/culvex-Abc");
  EXPECT_EQ(culvex_socket_path(env_of({{"XDG_RUNTIME_DIR", "/run/u"}, {"USER", "me"}})),
            "/run/u/culvex-me");
  EXPECT_EQ(culvex_socket_path(env_of({{"XDG_RUNTIME_DIR", "/run/u"}})), "/run/u/culvex-user");
}

TEST(CulvexProtocol, RequestLinesAndReplyRules) {
  // The parameters are passed as remote, local, owner but come out in alphabetical order, because
  // the JSON library sorts object keys. The comparison is of exact bytes, the final newline
  // included.
  EXPECT_EQ(
      culvex_request_line("pairs.add", {{"remote", "Q"}, {"local", "/l"}, {"owner", "o"}}),
      "{\"id\":1,\"m\":\"pairs.add\",\"p\":{\"local\":\"/l\",\"owner\":\"o\",\"remote\":\"Q\"}}\n");
  // A null err counts as no error, while a text there wins even beside an ok value. Valid JSON
  // that is not an object gives null, not a failure.
  EXPECT_EQ(culvex_reply_value("{\"err\":null,\"ok\":5}").value(), 5);
  EXPECT_EQ(culvex_reply_value("{\"err\":\"nope\",\"ok\":5}").error(), "nope");
  EXPECT_TRUE(culvex_reply_value(" [1] ").value().is_null());
  EXPECT_FALSE(culvex_reply_value("not json"));
}

TEST(CulvexClient, StatusPairAndTheRecordedLines) {
  testing::TempTree tree;
  std::string socket = (tree.path() / "culvex.sock").string();
  FakeCulvex fake(socket, {{"status",
                            "{\"ok\":{\"signed_in\":true,\"account\":{\"email\":\"a@b.c\","
                            "\"drive_type\":\"personal\"}}}"},
                           {"pairs.add", "{\"ok\":true}\n"},
                           {"sync", "{\"err\":\"busy\"}\n"}});
  EnvReader env = env_of({{"CULVEX_SOCKET", socket}, {"PATH", "/nonexistent"}});
  CulvexState state = culvex_status(env);
  EXPECT_EQ(state, (CulvexState{true, true, true, "a@b.c", "personal"}));
  fs::path app = tree.mkdir("app");
  auto label = culvex_destination_label(app, env);
  ASSERT_TRUE(label);
  EXPECT_EQ(label->label, "OneDrive of a@b.c, uploaded by Culvex");
  EXPECT_EQ(label->confidence, SyncRootConfidence::personal);
  // The fake answers sync with an error, yet the call reports none: being busy does not undo a
  // pairing that was accepted.
  EXPECT_FALSE(culvex_pair_and_sync(app, env));
  std::vector<std::string> lines = fake.lines();
  // Four requests in all: the status and label calls account for the first two, and pairing sends
  // the rest, starting with pairs.add.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "{\"id\":1,\"m\":\"status\",\"p\":null}\n");
  EXPECT_EQ(lines[2], "{\"id\":1,\"m\":\"pairs.add\",\"p\":{\"local\":\"" +
                          (app / "onedrive-via-culvex" / "Quorvane").string() +
                          "\",\"owner\":\"quorvane\",\"remote\":\"Quorvane\"}}\n");
  EXPECT_TRUE(fs::is_directory(app / "onedrive-via-culvex" / "Quorvane"));
  EXPECT_TRUE(culvex_dest_in_staging(app, (app / "onedrive-via-culvex").string()));
  // A sibling that merely begins with the same characters is not inside the staging folder, so a
  // plain string prefix test would fail here.
  EXPECT_FALSE(culvex_dest_in_staging(app, (app / "onedrive-via-culvex-2").string()));

  // A folder whose path is no UTF-8 is never registered under a mended name.
  fs::path odd = tree.mkdir("app-\xff");
  EXPECT_EQ(culvex_pair_and_sync(odd, env).value_or(""),
            "the folder " + (tree.path() / "app-\xef\xbf\xbd").string() +
                "/onedrive-via-culvex/Quorvane cannot be handed to Culvex: its path is not valid "
                "Unicode");
  // Still four lines: the odd path was refused before anything was sent. The replacement character
  // appears in the message only.
  EXPECT_EQ(fake.lines().size(), 4u);
}

TEST(CulvexClient, SilenceMissingServerAndOversizedReplies) {
  testing::TempTree tree;
  std::string socket = (tree.path() / "c.sock").string();
  EnvReader env = env_of({{"CULVEX_SOCKET", socket}});
  EXPECT_EQ(culvex_request(env, "status", nullptr).error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(culvex_status(env).running, false);
  {
    FakeCulvex silent(socket, {});
    // The wait of 100 ms is shorter than the 400 ms for which the fake stays silent.
    EXPECT_EQ(culvex_request(env, "status", nullptr, std::chrono::milliseconds(100)).error(),
              "Culvex did not answer within 5 seconds");
  }
  // Closing a Unix socket leaves its file behind, and binding to an existing path fails, so the
  // file goes before the next server starts.
  fs::remove(socket);
  // Ten bytes over the cap, and blanks only: the refusal must come from the size, before the text
  // is judged as JSON.
  FakeCulvex flood(socket, {{"status", std::string(kCulvexReplyCap + 10, ' ')}});
  EXPECT_EQ(culvex_request(env, "status", nullptr).error(), "Culvex answered more than 4 MiB");
}

TEST(CulvexClient, AServerUnderAnotherAccountIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
  testing::TempTree tree;
  // The child creates its socket in this directory after giving up root, so others need write
  // access to it.
  fs::permissions(tree.path(), fs::perms::all);
  std::string socket = (tree.path() / "other.sock").string();
  // The child of this threaded test program makes system calls only: a lock that another thread
  // held at the fork (the allocator's, a test assertion's) would stay held in it for ever. So the
  // address is made before the fork.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  // A well-formed, signed-in answer, so that nothing but the account can be the reason for a
  // refusal.
  const char reply[] = "{\"ok\":{\"signed_in\":true}}\n";
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    // The group is changed first, because a process that has given up root may no longer change
    // it. The socket is made afterwards: on Linux the peer credentials a client sees are those in
    // force at listen.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0) {
      _exit(3);
    }
    (void)!::write(ready[1], "r", 1);
    int client = ::accept(fd, nullptr, nullptr);
    (void)!::write(client, reply, sizeof reply - 1);
    _exit(0);
  }
  // With the parent's copy closed, a child that ends before it listens ends the wait below.
  ::close(ready[1]);
  char c = 0;
  // One byte means the child is listening. End of input gives 0 and leaves the flag false.
  bool listening = ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  if (listening) {
    EnvReader env = env_of({{"CULVEX_SOCKET", socket}});
    EXPECT_EQ(culvex_request(env, "status", nullptr).error(), "Culvex runs under another account");
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // This is the raw wait status, not the exit code: _exit(2) shows as 512 and _exit(3) as 768.
  EXPECT_TRUE(listening) << "the server child ended with status " << status;
}

TEST(CulvexProtocol, UploadStatesFromTheStateReply) {
  using States = std::vector<std::optional<bool>>;
  // Each reply is read as the states of three files. "pending" and "failed" are both a definite
  // false, while nullopt means that nothing is known.
  const std::pair<std::string_view, States> cases[] = {
      {R"([{"state":"uploaded"},{"state":"pending"},{"state":"failed"}])", {true, false, false}},
      {R"([{"state":"uploaded"}])", {true, std::nullopt, std::nullopt}},        // fewer elements
      {R"({"state":"uploaded"})", {std::nullopt, std::nullopt, std::nullopt}},  // no array
      {R"([{"state":"syncing"},{"state":1},"uploaded"])",
       {std::nullopt, std::nullopt, std::nullopt}},  // unknown, not a string, not an object
      {R"(null)", {std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& [reply, states] : cases) {
    EXPECT_EQ(culvex_upload_states(nlohmann::json::parse(reply), 3), states) << reply;
  }
  // The number asked for decides the length of the result, so asking for none ignores the element
  // that came.
  EXPECT_EQ(culvex_upload_states(nlohmann::json::parse(R"([{"state":"uploaded"}])"), 0), States{});
}

TEST(CulvexLocate, PathBeforeLocalAppData) {
  testing::TempTree tree;
  fs::path bin = tree.mkdir("bin");
  tree.write("bin/culvex", "#!/bin/sh\n");
  fs::permissions(bin / "culvex", fs::perms::owner_all);
  tree.write("local/Programs/Culvex/culvex", "");
  EXPECT_EQ(culvex_locate(env_of({{"PATH", "rel:" + bin.string()},
                                  {"LOCALAPPDATA", (tree.path() / "local").string()}})),
            bin / "culvex");
  EXPECT_EQ(culvex_locate(env_of({{"LOCALAPPDATA", (tree.path() / "local").string()}})),
            tree.path() / "local/Programs/Culvex/culvex");
  EXPECT_EQ(culvex_open(env_of({})), "Culvex is not installed");

  // The program found is started on its own (here it leaves a file behind).
  tree.write("bin/culvex",
             "#!/bin/sh\necho started > \"" + (tree.path() / "ran").string() + "\"\n");
  EXPECT_EQ(culvex_open(env_of({{"PATH", bin.string()}})), std::nullopt);
  // The start does not wait for the script, so the test polls for its file, for at most 500 x 10
  // ms = 5 seconds.
  for (int i = 0; i < 500 && !fs::exists(tree.path() / "ran"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(testing::TempTree::read(tree.path() / "ran"), "started\n");
}

TEST(CulvexWebPage, OpensInTheUsersBrowser) {
  testing::TempTree tree;
  fs::path bin = tree.mkdir("bin");
  // The call takes no reader, so PATH is changed for the whole process. The old value is copied
  // first, because setenv may invalidate the pointer from getenv.
  const char* was = std::getenv("PATH");
  std::string kept = was != nullptr ? was : "";
  ::setenv("PATH", bin.string().c_str(), 1);
  EXPECT_EQ(culvex_open_web_page(),
            "could not open the Culvex web page: could not start xdg-open: no such program was "
            "found on PATH");

  tree.write("bin/xdg-open",
             "#!/bin/sh\necho \"$@\" > \"" + (tree.path() / "opened").string() + "\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  EXPECT_EQ(culvex_open_web_page(), std::nullopt);
  ::setenv("PATH", kept.c_str(), 1);
  fs::path opened = tree.path() / "opened";
  // The shell creates the file before echo fills it, so existing is not enough: the wait goes on
  // until it has content.
  for (int i = 0; i < 500 && (!fs::exists(opened) || fs::file_size(opened) == 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(testing::TempTree::read(opened), std::string(kCulvexWebPage) + "\n");
}

}  // namespace
}  // namespace qor::mirror
