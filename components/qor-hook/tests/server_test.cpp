// The server over real Unix sockets: the hello and its refusals, consent, numbering, the line
// limits at their boundaries, requests before the welcome, revoke, delivery, peers of another uid
// and the socket file's life.

#include "qor/hook/server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "hook_client.h"
#include "qor/testing/temp_tree.h"

namespace qor::hook {
namespace {

namespace asio = boost::asio;
using testing::HookTestClient;
using testing::own_exe_hash;

// Hello lines carry this secret unless a test passes another; the wrong-secret cases change or
// drop a single character of it.
const std::string kSecret(64, 'a');

// One call of the route callback, recorded in the order of arrival.
struct Routed {
  std::string client;
  std::optional<std::uint64_t> id;
  std::string method;
  nlohmann::json params;
};

// One consent question. `answer` is the server's own function when the question was kept for the
// test, and an empty one when the callback has already answered.
struct Asked {
  AppIdent ident;
  MeasuredExe exe;
  std::function<void(bool)> answer;
};

// Runs a real listener on background threads and records what its callbacks report. The callbacks
// fill the vectors under mutex_ and notify changed_, and tests wait on that with wait_for(). A
// test must call start() itself, since SetUp() makes nothing but the threads.
class HookServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two threads run the same context, so callbacks may arrive at the same time. work_ keeps
    // run() from returning while there is nothing to do yet.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  // The order matters: first no new connections, then the open ones are closed and pending
  // questions settled, and the context stops last. The threads can be joined only after
  // io_.stop(), and they use members that must still exist.
  void TearDown() override {
    if (listener_) listener_->stop();
    if (shared_) shared_->close_all();
    {
      std::lock_guard lock(mutex_);
      // Denies the questions kept for a test, even one the test has answered before; for the
      // others this calls an empty function.
      for (auto& a : asked_) a.answer(false);
    }
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    pool_.join();
  }

  // consent: answer every question at once with `allow`, or (nothing) keep them for the test.
  void start(std::optional<bool> consent = true, Limits limits = {}) {
    // Set before the listener exists, so no callback can be reading it yet.
    consent_ = consent;
    HookCallbacks callbacks;
    callbacks.ask_consent = [this](const AppIdent& ident, const MeasuredExe& exe,
                                   std::function<void(bool)> answer) {
      std::unique_lock lock(mutex_);
      if (consent_) {
        // The lock is dropped while answering: mutex_ is not recursive, and a log or route
        // callback reached from within answer() would need it too.
        lock.unlock();
        answer(*consent_);
        lock.lock();
        asked_.push_back({ident, exe, [](bool) {}});
      } else {
        asked_.push_back({ident, exe, std::move(answer)});
      }
      changed_.notify_all();
    };
    callbacks.route = [this](const std::string& client, std::optional<std::uint64_t> id,
                             const std::string& method, const nlohmann::json& params) {
      std::lock_guard lock(mutex_);
      routed_.push_back({client, id, method, params});
      changed_.notify_all();
    };
    callbacks.log = [this](std::string_view level, const std::string& message) {
      std::lock_guard lock(mutex_);
      logs_.push_back(std::string(level) + ": " + message);
      changed_.notify_all();
    };
    shared_ = std::make_shared<HookShared>(kSecret, std::move(callbacks), limits);
    auto folder = open_private_folder(folder_path_);
    ASSERT_TRUE(std::holds_alternative<base::UniqueFd>(folder)) << std::get<std::string>(folder);
    auto fd = std::move(std::get<base::UniqueFd>(folder));
    // Binding needs the folder's descriptor, which is then moved into the listener; `fd` must not
    // be used after that.
    auto bound = bind_hook_socket(fd.get(), name_, socket_path());
    ASSERT_TRUE(std::holds_alternative<BoundSocket>(bound)) << std::get<std::string>(bound);
    listener_ = HookListener::start(io_.get_executor(), pool_.get_executor(), shared_,
                                    std::move(fd), name_, std::move(std::get<BoundSocket>(bound)),
                                    [this](std::optional<std::string> failure) {
                                      std::lock_guard lock(mutex_);
                                      // An empty string stands for an end without failure. While
                                      // the listener runs, ended_ holds no value, so the two
                                      // states stay distinct.
                                      ended_ = failure.value_or("");
                                      changed_.notify_all();
                                    });
  }

  std::filesystem::path socket_path() const { return folder_path_ / name_; }

  // Builds the array form of "app", [name, hash]. The defaults describe this very process, which
  // is the peer the server measures.
  std::string hello(std::string_view name = "tool", std::string hash = own_exe_hash(),
                    const std::string& secret = kSecret) {
    return nlohmann::json{{"t", "hello"}, {"secret", secret}, {"app", {std::string(name), hash}}}
        .dump();
  }

  // Connects and is greeted; the welcome's client name.
  std::string greet(HookTestClient& client, std::string_view name = "tool") {
    EXPECT_TRUE(client.connected());
    client.line(hello(name));
    auto welcome = client.read_line();
    // The markers in angle brackets equal no client name, so the caller's comparison fails and
    // shows what went wrong.
    if (!welcome) return "<no welcome>";
    return nlohmann::json::parse(*welcome).value("client", "<not a welcome>");
  }

  // The predicate runs with mutex_ held, so it may read the recorded vectors directly but must not
  // call logged(), which would lock the mutex again. After 20 seconds the predicate's last result
  // is returned.
  template <class Pred>
  bool wait_for(Pred pred) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), pred);
  }

  bool wait_log(const std::string& line) {
    return wait_for([&] { return std::find(logs_.begin(), logs_.end(), line) != logs_.end(); });
  }

  // Looks once and does not wait, so it suits only lines that must have been written by then.
  bool logged(const std::string& line) {
    std::lock_guard lock(mutex_);
    return std::find(logs_.begin(), logs_.end(), line) != logs_.end();
  }

  asio::io_context io_;
  // Needs io_ to be constructed already, so it stays declared after it; in the same way
  // folder_path_ depends on tree_.
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  asio::thread_pool pool_{2};
  std::vector<std::thread> threads_;
  qor::testing::TempTree tree_;
  std::filesystem::path folder_path_ = tree_.path() / "run";
  std::string name_ = socket_name(::geteuid());
  std::shared_ptr<HookShared> shared_;
  std::shared_ptr<HookListener> listener_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<bool> consent_;
  std::vector<std::string> logs_;
  std::vector<Routed> routed_;
  std::vector<Asked> asked_;
  std::optional<std::string> ended_;
};

TEST_F(HookServerTest, GreetedClientsAreNumberedAndServed) {
  start();
  HookTestClient first(socket_path());
  ASSERT_TRUE(first.connected());
  first.line(hello(" tool "));
  EXPECT_EQ(first.read_line(),
            R"({"client":"hook:1","features":["lookup","focus"],"protocol":1,"t":"hello"})");
  // A client that fails its hello takes no number.
  HookTestClient bad(socket_path());
  // Valid JSON but no frame, as it has no type.
  bad.line("{}");
  EXPECT_EQ(bad.read_to_end(), "{\"error\":\"bad-hello\",\"t\":\"error\"}\n");
  HookTestClient second(socket_path());
  EXPECT_EQ(greet(second), "hook:2");

  first.line(R"({"t":"request","id":3,"method":"desk.hello","params":{"w":"main"}})");
  // Not on the list of allowed methods, so it is answered with an error under its own id and does
  // not reach the route callback.
  first.line(R"({"t":"request","id":7,"method":"windows.list"})");
  EXPECT_EQ(first.read_line(), R"({"error":"not-allowed: windows.list is not available over )"
                               R"(the local hook","id":7,"t":"respond"})");
  first.line(R"({"t":"request","method":"windows.list"})");
  // An array as params makes a bad frame. It is logged and skipped, and the connection goes on.
  first.line(R"({"t":"request","method":"desk.focus","params":[]})");
  first.line(hello());  // a second hello is ignored
  first.line(R"({"t":"request","id":-1,"method":"agent.cancel","params":null})");
  // Of the frames sent by `first`, just desk.hello and agent.cancel are routed. The latter was
  // sent last, so once it has arrived the earlier frames have been dealt with, and the log checks
  // below need no waiting.
  ASSERT_TRUE(wait_for([&] { return routed_.size() == 2; }));
  EXPECT_EQ(routed_[0].client, "hook:1");
  EXPECT_EQ(routed_[0].id, 3u);
  EXPECT_EQ(routed_[0].method, "desk.hello");
  EXPECT_EQ(routed_[0].params, (nlohmann::json{{"w", "main"}}));
  // The id -1 is no whole number from zero up, so it is dropped, and the null params became an
  // empty object.
  EXPECT_EQ(routed_[1].id, std::nullopt);
  EXPECT_EQ(routed_[1].params, nlohmann::json::object());

  EXPECT_TRUE(logged("info: \" tool \" (" + own_exe_hash().substr(0, 12) +
                     ") connected over the local hook as hook:1"));
  EXPECT_TRUE(logged("warn: hook:1 asked for windows.list: not allowed over the hook"));
  EXPECT_TRUE(logged("warn: hook:1 sent a bad frame: params must be an object"));
  // Consent is asked with the measured hash and where it was measured.
  EXPECT_EQ(asked_[0].ident, (AppIdent{" tool ", own_exe_hash()}));
  EXPECT_EQ(asked_[0].exe.path, std::filesystem::read_symlink("/proc/self/exe").string());

  // Delivery reaches the named connection only.
  EXPECT_TRUE(shared_->send("hook:2", R"({"id":1,"result":null,"t":"respond"})"));
  // No connection has this name, so nothing is queued and the result is false.
  EXPECT_FALSE(shared_->send("hook:9", "x"));
  EXPECT_EQ(second.read_line(), R"({"id":1,"result":null,"t":"respond"})");
  EXPECT_EQ(shared_->connections(), (std::vector<std::string>{"hook:1", "hook:2"}));
}

TEST_F(HookServerTest, HellosThatFailAreRefusedAsTheProtocolSays) {
  start();
  // `written` must match everything the server sends before it closes, while `log` is the
  // beginning of the expected log line.
  struct Case {
    std::string first_line;
    std::string written;
    std::string log;
  } cases[] = {
      {"",
       R"({"error":"bad-hello","t":"error"})"
       "\n",
       "warn: a hook connection sent a bad hello: not JSON: "},
      {R"({"t":"request","method":"desk.hello"})",
       R"({"error":"bad-hello","t":"error"})"
       "\n",
       "warn: a hook connection did not start with hello"},
      // Differs in the case of one digit only: refused, nothing written.
      {hello("tool", own_exe_hash(), "A" + kSecret.substr(1)), "",
       "warn: refused a hook connection from \"tool\": wrong secret"},
      {hello("tool", own_exe_hash(), kSecret.substr(1)), "",
       "warn: refused a hook connection from \"tool\": wrong secret"},
      // A program that claims another program's hash is refused without a question.
      {hello("poser", std::string(64, 'b')),
       R"({"error":"not-allowed","t":"error"})"
       "\n",
       "warn: refused a hook connection from \"poser\" (bbbbbbbbbbbb): the program does not "
       "match its exeHash"},
  };
  for (const auto& c : cases) {
    // Each case takes a new connection, because the server closes it after the refusal.
    HookTestClient client(socket_path());
    client.line(c.first_line);
    EXPECT_EQ(client.read_to_end(), c.written) << c.first_line;
    bool found = wait_for([&] {
      for (const auto& l : logs_) {
        // A prefix is enough: the first case leaves open what follows "not JSON: ".
        if (l.rfind(c.log, 0) == 0) return true;
      }
      return false;
    });
    EXPECT_TRUE(found) << c.log;
  }
  {
    std::lock_guard lock(mutex_);
    // The callback would have said yes to any question, so an empty list shows that the form, the
    // secret and the hash are all checked before consent is asked.
    EXPECT_TRUE(asked_.empty());
  }
  // The upper-case spelling of the right hash is the same program.
  std::string upper = own_exe_hash();
  // The cast is needed because toupper() is undefined for negative char values.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  HookTestClient client(socket_path());
  client.line(hello("tool", upper));
  EXPECT_TRUE(client.read_line().has_value());
}

TEST_F(HookServerTest, ADeniedProgramGetsNotAllowed) {
  start(false);
  HookTestClient client(socket_path());
  client.line(hello());
  // The client sees the same frame as one whose hash does not match; the log line is what tells
  // the two refusals apart.
  EXPECT_EQ(client.read_to_end(), "{\"error\":\"not-allowed\",\"t\":\"error\"}\n");
  EXPECT_TRUE(wait_log("warn: refused a hook connection from \"tool\" (" +
                       own_exe_hash().substr(0, 12) + "): not allowed"));
}

TEST_F(HookServerTest, ASilentClientIsClosedAtTheDeadlineWithNothingWritten) {
  Limits limits;
  // Short enough to keep the test quick. The client connects but sends nothing, so the deadline
  // alone can end the connection.
  limits.hello_deadline = std::chrono::milliseconds(50);
  start(true, limits);
  HookTestClient client(socket_path());
  // An empty result proves that the server closed the connection: had the client's own wait run
  // out, the text would end in "<no end>".
  EXPECT_EQ(client.read_to_end(), "");
  EXPECT_TRUE(wait_log("warn: a hook connection said nothing and was closed"));
}

TEST_F(HookServerTest, RequestsSentBeforeTheWelcomeAreServedAfterIt) {
  // With no value for consent the question stays open until the test answers it, which holds the
  // connection between hello and welcome.
  start(std::nullopt);
  HookTestClient client(socket_path());
  // Hello and requests go out in one piece, so the requests can reach the server together with the
  // hello and must be kept, not lost.
  std::string burst = hello() + "\n";
  for (int i = 1; i <= 3; ++i) {
    burst += R"({"t":"request","id":)" + std::to_string(i) +
             R"(,"method":"agent.catalog"})"
             "\n";
  }
  client.write(burst);
  ASSERT_TRUE(wait_for([&] { return asked_.size() == 1; }));
  {
    std::lock_guard lock(mutex_);
    // Nothing may be routed while the question is open.
    EXPECT_TRUE(routed_.empty());
    asked_[0].answer(true);
  }
  EXPECT_EQ(nlohmann::json::parse(*client.read_line())["client"], "hook:1");
  ASSERT_TRUE(wait_for([&] { return routed_.size() == 3; }));
  // The requests keep the order they were sent in: routed_[0] has id 1 and routed_[2] has id 3.
  for (std::uint64_t i = 0; i < 3; ++i) EXPECT_EQ(routed_[i].id, i + 1);
}

TEST_F(HookServerTest, LineLimitsHoldAtTheirExactBoundaries) {
  start();
  // This is the limit that applies when a test passes none of its own. The line feed that line()
  // adds is not counted, so a text of exactly 1048576 bytes passes.
  const std::size_t limit = 1048576;
  // {"t":"request","method":"agent.new","params":{"p":"xxx..."}} padded to exactly `limit`.
  auto request_of = [](std::size_t size) {
    std::string head = R"({"t":"request","method":"agent.new","params":{"p":")";
    std::string tail = R"("}})";
    // The frame around the text takes 51 + 3 = 54 bytes, so for the full limit 1048522 letters are
    // filled in. A size below 54 would wrap around.
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  HookTestClient client(socket_path());
  EXPECT_EQ(greet(client), "hook:1");
  ASSERT_TRUE(client.line(request_of(limit)));
  ASSERT_TRUE(wait_for([&] { return routed_.size() == 1; }));
  client.line(request_of(limit + 1));
  // Nothing is written before the close; the reason stands only in the log.
  EXPECT_EQ(client.read_to_end(), "");
  EXPECT_TRUE(wait_log("warn: hook:1 sent a frame over 1048576 bytes; closed"));
  EXPECT_TRUE(wait_log("info: hook:1 (\"tool\") disconnected from the local hook"));

  // The hello line has the same limit: past it, closed with no frame.
  HookTestClient big(socket_path());
  std::string line = hello();
  // Goes in before the closing brace, so the line stays valid JSON and its length alone is the
  // ground for refusal.
  line.insert(line.size() - 1, ",\"pad\":\"" + std::string(limit, 'x') + "\"");
  // The result is not checked, as the server may close the connection before the whole line is
  // sent.
  big.line(line);
  EXPECT_EQ(big.read_to_end(), "");
  EXPECT_TRUE(
      wait_log("warn: a hook connection sent a bad hello: the hello is over 1048576 bytes"));
}

TEST_F(HookServerTest, ClosingAnAppEndsExactlyItsConnections) {
  start();
  // All three are the same program with the same hash, so the names "a" and "b" alone make them
  // two apps.
  HookTestClient a1(socket_path()), a2(socket_path()), b(socket_path());
  EXPECT_EQ(greet(a1, "a"), "hook:1");
  EXPECT_EQ(greet(a2, "a"), "hook:2");
  EXPECT_EQ(greet(b, "b"), "hook:3");
  EXPECT_EQ(shared_->close_app({"a", own_exe_hash()}), 2u);
  EXPECT_EQ(a1.read_to_end(), "");
  EXPECT_EQ(a2.read_to_end(), "");
  // close_app() does not erase entries itself; they go when the connections end, so the test waits
  // for that.
  ASSERT_TRUE(wait_for([&] { return shared_->connections().size() == 1; }));
  EXPECT_EQ(shared_->connections(), (std::vector<std::string>{"hook:3"}));
  // Same name, another hash, or the hash in other case: not the same app.
  std::string upper = own_exe_hash();
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Here the hash is compared letter by letter, unlike in the hello, where the upper-case spelling
  // of the right hash is accepted.
  EXPECT_EQ(shared_->close_app({"b", upper}), 0u);
  EXPECT_EQ(shared_->close_app({"b", std::string(64, 'c')}), 0u);
  EXPECT_EQ(shared_->connections().size(), 1u);
}

TEST_F(HookServerTest, APeerOfAnotherUidIsClosedWithoutAByte) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  start();
  // Let the other user reach the socket, so the peer check is what stops it.
  for (auto p = folder_path_; p != p.parent_path() && p != "/tmp"; p = p.parent_path()) {
    // Adds the right to pass through for group and others, so 0700 becomes 0711.
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) ::chmod(p.c_str(), (st.st_mode & 0777) | 0011);
  }
  ::chmod(socket_path().c_str(), 0666);
  // The child of a threaded parent may only make system calls: a lock another thread held at
  // the fork (the allocator's, the sanitizer's) stays held in the child for ever. So the address
  // and the hello are made before the fork.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path().c_str(), sizeof(address.sun_path) - 1);
  const std::string hello_line = hello() + "\n";
  // The exit code tells the parent what happened: 3 for a failed change of user, 4 for no
  // connection, 5 for a byte received and 0 for a close without one.
  pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, because after setuid() the process would no longer have the right to
    // change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
      ::_exit(4);
    (void)::send(fd, hello_line.data(), hello_line.size(), MSG_NOSIGNAL);
    char byte = 0;
    // Closed without a byte written: the end of the stream, or a reset for the unread hello.
    ::_exit(::read(fd, &byte, 1) > 0 ? 5 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(wait_log("warn: refused a hook connection from uid 65534"));
  std::lock_guard lock(mutex_);
  // The hello was complete and held the right secret, yet no question was asked: the uid alone
  // decided.
  EXPECT_TRUE(asked_.empty());
}

TEST_F(HookServerTest, ConnectionsPastTheLimitAreClosedUnserved) {
  Limits limits;
  limits.max_connections = 2;
  start(true, limits);
  HookTestClient a(socket_path()), b(socket_path());
  EXPECT_EQ(greet(a), "hook:1");
  EXPECT_EQ(greet(b), "hook:2");
  // Connecting succeeds, since the kernel completes it before the server accepts; the refusal
  // shows up as the end of the stream.
  HookTestClient c(socket_path());
  c.line(hello());
  EXPECT_EQ(c.read_to_end(), "");
  EXPECT_TRUE(wait_log("warn: refused a hook connection: 2 connections are open already"));
  // A place that frees up is taken again.
  ::shutdown(a.fd(), SHUT_RDWR);
  // The count drops after the last log line, so it is polled rather than waited on.
  for (int i = 0; i < 4000 && shared_->live.load() != 1; ++i) {
    // 4000 rounds of 5 ms make a ceiling of about 20 seconds, the same as in wait_for().
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(shared_->live.load(), 1u);
  HookTestClient d(socket_path());
  // The freed place is used again but the number is not: the refused client took none, so after
  // hook:2 comes hook:3.
  EXPECT_EQ(greet(d), "hook:3");
}

// Sets the soft descriptor limit to the lowest free number for as long as it lives: no new
// descriptor can be made in this process.
class DescriptorsUsedUp {
 public:
  DescriptorsUsedUp() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    // dup() returns the lowest free number, and a new descriptor must be below the soft limit. If
    // 0 to 11 are in use it gives 12, and a limit of 12 leaves no number free. Descriptors already
    // open go on working.
    int lowest_free = ::dup(0);
    ::close(lowest_free);
    rlimit starved = saved_;
    starved.rlim_cur = static_cast<rlim_t>(lowest_free);
    ::setrlimit(RLIMIT_NOFILE, &starved);
  }
  // Only the soft limit was lowered, so putting it back needs no special rights.
  ~DescriptorsUsedUp() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  // A copy would set the limit back a second time when it is destroyed.
  DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
  DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

 private:
  rlimit saved_{};
};

TEST_F(HookServerTest, AFailedAcceptIsRetriedAfterAPauseAndTheListenerGoesOn) {
  start();
  // The client's descriptor must exist before the limit drops, because none can be made
  // afterwards.
  HookTestClient early(socket_path(), /*connect_now=*/false);
  {
    DescriptorsUsedUp limit;
    ASSERT_TRUE(early.connect());  // queued: the listener cannot take it now
    // Leaves the listener time to fail its accept while the limit is in force.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  // The client was waiting in the queue all along and is served without connecting again.
  EXPECT_EQ(greet(early), "hook:1");
  {
    std::lock_guard lock(mutex_);
    EXPECT_FALSE(ended_.has_value()) << *ended_;
    // Exactly one such line is expected for the whole pause.
    EXPECT_EQ(std::count(logs_.begin(), logs_.end(),
                         "warn: could not take a hook connection (accept: Too many open files "
                         "(os error 24)); trying again"),
              1);
  }
  HookTestClient later(socket_path());
  EXPECT_EQ(greet(later), "hook:2");
}

TEST_F(HookServerTest, AClientThatNeverReadsIsClosedAtTheBound) {
  Limits limits;
  limits.max_queued_bytes = 65536;
  start(true, limits);
  HookTestClient client(socket_path());
  EXPECT_EQ(greet(client), "hook:1");
  // Far more than the socket's own buffer and the bound together, and the client reads none.
  const std::string reply(1000, 'r');
  int sent = 0;
  while (sent < 10000 && shared_->send("hook:1", reply)) ++sent;
  // Stopping early means that send() returned false.
  EXPECT_LT(sent, 10000);
  EXPECT_TRUE(wait_log("warn: hook:1 is not reading: more than 65536 bytes wait for it; closed"));
  EXPECT_TRUE(wait_log("info: hook:1 (\"tool\") disconnected from the local hook"));
  EXPECT_FALSE(shared_->send("hook:1", reply));
}

TEST_F(HookServerTest, StopRemovesTheSocketAndLeavesConnectionsOpen) {
  start();
  HookTestClient client(socket_path());
  EXPECT_EQ(greet(client), "hook:1");
  listener_->stop();
  listener_->stop();  // a second stop changes nothing
  // The end is reported through a callback, which may run after stop() has returned, so it is
  // waited for.
  ASSERT_TRUE(wait_for([&] { return ended_.has_value(); }));
  EXPECT_EQ(*ended_, "");
  EXPECT_FALSE(std::filesystem::exists(socket_path()));
  // Stopping the listener leaves the registry alone, so the greeted client can still be reached by
  // name.
  EXPECT_TRUE(shared_->send("hook:1", "still here"));
  EXPECT_EQ(client.read_line(), "still here");
}

TEST_F(HookServerTest, AStaleSocketIsReplacedAndALiveOneRefused) {
  start();
  auto folder = open_private_folder(folder_path_);
  ASSERT_TRUE(std::holds_alternative<base::UniqueFd>(folder));
  // Only borrowed: `folder` owns the descriptor and must live as long as `fd` is used.
  int fd = std::get<base::UniqueFd>(folder).get();
  auto second = bind_hook_socket(fd, name_, socket_path());
  ASSERT_TRUE(std::holds_alternative<std::string>(second));
  // The probe connects to the running listener, so the file is left in place and the caller gets
  // this text.
  EXPECT_EQ(std::get<std::string>(second),
            "another Scrivlet window listens on " + socket_path().string());

  // A socket file nobody listens on any more is taken over.
  std::string stale = "qzk-hook-stale";
  {
    // The descriptor closes at the end of this block, but the file stays, since only
    // remove_hook_socket() would take it away.
    auto first = bind_hook_socket(fd, stale, folder_path_ / stale);
    ASSERT_TRUE(std::holds_alternative<BoundSocket>(first));
  }  // closed without removing its file
  ASSERT_TRUE(std::filesystem::exists(folder_path_ / stale));
  // The probe is now refused by the kernel, so the old file is unlinked and a new socket is bound
  // under the same name.
  auto again = bind_hook_socket(fd, stale, folder_path_ / stale);
  ASSERT_TRUE(std::holds_alternative<BoundSocket>(again));
  struct stat st {};
  ASSERT_EQ(::stat((folder_path_ / stale).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(HookFolder, OnlyAPrivateFolderOfOurOwnServes) {
  qor::testing::TempTree tree;
  // Neither "a" nor "b" needs to exist beforehand; missing folders are created.
  auto good = open_private_folder(tree.path() / "a" / "b");
  ASSERT_TRUE(std::holds_alternative<base::UniqueFd>(good));
  struct stat st {};
  ASSERT_EQ(::stat((tree.path() / "a" / "b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::filesystem::create_directory(tree.path() / "open");
  ::chmod((tree.path() / "open").c_str(), 0755);
  // The target is a folder that was just made by the call above, so the link itself is the reason
  // for the refusal.
  std::filesystem::create_directory_symlink(tree.path() / "a", tree.path() / "link");
  auto error_of = [](const std::filesystem::path& p) {
    auto r = open_private_folder(p);
    // The marker lets a folder that is wrongly accepted fail the comparison with a readable
    // message.
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "<served>";
  };
  EXPECT_EQ(error_of(tree.path() / "open"),
            (tree.path() / "open").string() + " is open to other users");
  EXPECT_EQ(error_of(tree.path() / "link"), (tree.path() / "link").string() + " is a link");
}

}  // namespace
}  // namespace qor::hook
