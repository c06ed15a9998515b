// The language-server bridge's cost: hover round trips through the manager to the scripted fake
// server beside the same requests written straight to it (the time the bridge adds per request),
// reading and parsing one 5 MiB completion answer, and a real pyright hover through the bridge
// beside a direct client in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "qor/base/fd_io.h"
#include "qor/base/process.h"
#include "qor/lsp/framing.h"
#include "qor/lsp/manager.h"
#include "qor/lsp/uri.h"

namespace {

namespace fs = std::filesystem;
using qor::lsp::FrameReader;

// Round trips within one benchmark iteration; each is timed on its own, so the percentiles rest on
// 2,000 samples.
constexpr int kRoundTrips = 2000;

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The cast comes before the multiplication so that the product is computed in 64 bits whatever
  // the width of time_t.
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Takes the samples by value because it sorts them. An empty set returns early, as ns.size() - 1
// would wrap around to a huge index.
void report(benchmark::State& state, std::vector<long long> ns) {
  if (ns.empty()) return;
  std::sort(ns.begin(), ns.end());
  auto at = [&](double q) {
    // The index is cut down to a whole number, with no interpolation. With 2,000 samples p50 is
    // element 999 and p99 element 1979; with 200 they are 99 and 197. Dividing by 1000 turns
    // nanoseconds into microseconds.
    return static_cast<double>(ns[static_cast<std::size_t>(q * (ns.size() - 1))]) / 1000.0;
  };
  state.counters["p50_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
}

// A folder with the fake server on PATH as rust-analyzer (and pyright from tools/lsp-servers).
struct Folder {
  // The name depends on the process id alone, so two Folders alive at once would share one
  // directory and the first destroyed would delete it for both.
  fs::path root = fs::temp_directory_path() / ("qor-bench-lsp-" + std::to_string(getpid()));
  Folder() {
    fs::create_directories(root / "bin");
    fs::path script = root / "bin" / "rust-analyzer";
    // exec replaces the shell with the fake server, which thus inherits the process id and the
    // pipes directly, and "$@" hands on whatever arguments the caller gave.
    std::ofstream(script) << "#!/bin/sh\nexec '" << QOR_FAKE_LSP_SERVER << "' \"$@\"\n";
    fs::permissions(script, fs::perms::owner_all);
    // The folder's own bin comes first, so the script is found ahead of a rust-analyzer installed
    // on the machine.
    std::string path =
        (root / "bin").string() + ":" QOR_LSP_SERVERS_BIN ":/usr/local/bin:/usr/bin:/bin";
    setenv("PATH", path.c_str(), 1);
  }
  ~Folder() { fs::remove_all(root); }
};

// The manager on a runtime of its own.
struct Bridge {
  boost::asio::io_context io;
  // Keeps io.run() from returning while no work is queued, for instance before the manager is
  // spawned.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> threads;
  std::unique_ptr<qor::lsp::LspManagerHandle> manager;
  std::promise<void> ended;

  explicit Bridge(const fs::path& root) {
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    manager =
        qor::lsp::lsp_manager_spawn(io, root.string(), nullptr, {}, [this] { ended.set_value(); });
  }
  // The order matters. Dropping the handle lets the manager end, and the wait keeps io and the
  // promise alive until its callback has run. Then the guard is released so that run() can return
  // once its work is done; joining before that would hang.
  ~Bridge() {
    manager.reset();
    ended.get_future().wait();
    guard.reset();
    for (auto& t : threads) t.join();
  }
  template <class Message>
  nlohmann::json ask(Message m) {
    std::promise<std::optional<nlohmann::json>> answer;
    auto got = answer.get_future();
    // The lambda borrows the promise from this stack frame, which stays in place because got.get()
    // blocks until a value is set. A promise takes one value, so a second reply would throw.
    m.reply = qor::lsp::LspReply([&](std::optional<nlohmann::json> v) { answer.set_value(v); });
    qor::lsp::LspManagerMessage message = std::move(m);
    manager->put(message);
    // An empty answer becomes JSON null, so the caller can't tell it from a null result.
    return got.get().value_or(nullptr);
  }
  void put(qor::lsp::LspManagerMessage message) { manager->put(message); }
};

// A client of our own that writes frames straight to a server and reads its answers.
struct DirectClient {
  std::unique_ptr<qor::base::ChildProcess> child;
  // Lives as long as the client, because one read may end in the middle of a frame or bring
  // several; what is left over serves the next request.
  FrameReader reader;
  long next_id = 1;

  DirectClient(const std::string& program, std::vector<std::string> args,
               const std::string& root_uri) {
    qor::base::SpawnOptions options;
    options.program = program;
    options.args = std::move(args);
    // Nothing here reads the server's error output, and a pipe left unread could fill up and block
    // the server.
    options.stderr_mode = qor::base::Stdio::kNull;
    std::string error;
    child = qor::base::ChildProcess::spawn(options, &error);
    if (!child) throw std::runtime_error(error);
    // The protocol wants the answer to "initialize" before "initialized" is sent. request() waits
    // for it, so a constructed client is ready for use and the handshake stays out of the timings.
    request("initialize", {{"processId", getpid()},
                           {"rootUri", root_uri},
                           {"capabilities", nlohmann::json::object()},
                           {"workspaceFolders", {{{"uri", root_uri}, {"name", "workspace"}}}}});
    notify("initialized", nlohmann::json::object());
  }
  void notify(const std::string& method, nlohmann::json params) {
    (void)child->write_stdin(
        qor::lsp::lsp_frame({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}));
  }
  // The result of the reply to this request; the server's own messages are skipped.
  nlohmann::json request(const std::string& method, nlohmann::json params) {
    long id = next_id++;
    (void)child->write_stdin(qor::lsp::lsp_frame(
        {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}));
    for (;;) {
      nlohmann::json message;
      FrameReader::Step step;
      // Takes out the complete messages already buffered before reading more; a blocking read
      // first could wait for bytes that have already arrived.
      while ((step = reader.next(&message)) == FrameReader::Step::message) {
        // A request from the server also carries an id, numbered by the server itself, and it may
        // equal ours. The absence of "method" is what marks a reply.
        if (message.contains("id") && !message.contains("method") && message["id"] == id) {
          // An error reply has no "result" and so yields null, like a closed pipe or a stopped
          // reader below.
          return message.value("result", nlohmann::json());
        }
      }
      if (step == FrameReader::Step::stopped) return nullptr;
      char buffer[8192];
      ssize_t n = read(child->stdout_pipe().get(), buffer, sizeof buffer);
      if (n <= 0) return nullptr;
      reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
  }
};

void BM_HoverThroughManager(benchmark::State& state) {
  Folder folder;
  // Declared after the folder and so destroyed before it: the manager has ended by the time the
  // files are removed.
  Bridge bridge(folder.root);
  std::string file = (folder.root / "a.rs").string();
  bridge.ask(qor::lsp::message::Hover{file, 0, 0, {}});  // starts the server
  std::vector<long long> ns;
  for (auto _ : state) {
    ns.clear();
    for (int i = 0; i < kRoundTrips; ++i) {
      long long start = monotonic_ns();
      benchmark::DoNotOptimize(
          bridge.ask(qor::lsp::message::Hover{file, static_cast<std::uint32_t>(i), 1, {}}));
      ns.push_back(monotonic_ns() - start);
    }
  }
  report(state, ns);
}
// One iteration is the whole batch, so the reported time is for 2,000 round trips: 100 ms there
// means 50 µs a trip, the scale of the two counters.
BENCHMARK(BM_HoverThroughManager)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HoverDirect(benchmark::State& state) {
  Folder folder;
  std::string uri = qor::lsp::lsp_path_to_uri((folder.root / "a.rs").string());
  DirectClient client(QOR_FAKE_LSP_SERVER, {}, qor::lsp::lsp_path_to_uri(folder.root.string()));
  std::vector<long long> ns;
  for (auto _ : state) {
    ns.clear();
    for (int i = 0; i < kRoundTrips; ++i) {
      long long start = monotonic_ns();
      benchmark::DoNotOptimize(client.request(
          "textDocument/hover",
          {{"textDocument", {{"uri", uri}}}, {"position", {{"line", i}, {"character", 1}}}}));
      ns.push_back(monotonic_ns() - start);
    }
  }
  report(state, ns);
}
BENCHMARK(BM_HoverDirect)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReadCompletionAnswer(benchmark::State& state) {
  nlohmann::json items = nlohmann::json::array();
  std::size_t size = 0;
  // Adds up the bytes of each item plus one for its comma, and stops at the first item that
  // reaches 5,242,880.
  for (int i = 0; size < 5u * 1024 * 1024; ++i) {
    nlohmann::json item = {{"label", "completion_item_" + std::to_string(i)},
                           {"kind", 6},
                           {"detail", "int"},
                           {"sortText", "0000" + std::to_string(i)}};
    size += item.dump().size() + 1;
    items.push_back(std::move(item));
  }
  std::string frame = qor::lsp::lsp_frame(
      {{"jsonrpc", "2.0"}, {"id", 7}, {"result", {{"isIncomplete", false}, {"items", items}}}});
  for (auto _ : state) {
    // A new reader for each pass, so that no buffered bytes or grown storage carry over from the
    // pass before.
    FrameReader reader;
    nlohmann::json message;
    // Feeds the frame in pieces of the size DirectClient reads from its pipe. substr shortens the
    // last piece to what is left.
    for (std::size_t at = 0; at < frame.size(); at += 8192)
      reader.feed(std::string_view(frame).substr(at, 8192));
    if (reader.next(&message) != FrameReader::Step::message)
      state.SkipWithError("the frame did not read");
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_ReadCompletionAnswer)->Unit(benchmark::kMillisecond);

// A real pyright hover, through the bridge and with a client of our own, on the same file.
const char* kPython = "def greet(name: str) -> str:\n    return name\n\nx = greet(\"a\")\n";

void BM_PyrightHoverThroughManager(benchmark::State& state) {
  Folder folder;
  std::string file = (folder.root / "main.py").string();
  std::ofstream(file) << kPython;
  Bridge bridge(folder.root);
  bridge.put(qor::lsp::message::DidOpen{file, "python", kPython, 1});
  bridge.ask(
      qor::lsp::message::Hover{file, 3, 5, {}});  // warm: the first answer waits for the analysis
  std::vector<long long> ns;
  for (auto _ : state) {
    long long start = monotonic_ns();
    benchmark::DoNotOptimize(bridge.ask(qor::lsp::message::Hover{file, 3, 5, {}}));
    ns.push_back(monotonic_ns() - start);
  }
  report(state, ns);
}
// Here an iteration is a single hover, so the 200 iterations supply the samples, and ns is not
// cleared inside the loop as it is in the batch benchmarks.
BENCHMARK(BM_PyrightHoverThroughManager)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_PyrightHoverDirect(benchmark::State& state) {
  Folder folder;
  std::string file = (folder.root / "main.py").string();
  std::ofstream(file) << kPython;
  std::string uri = qor::lsp::lsp_path_to_uri(file);
  DirectClient client(QOR_LSP_SERVERS_BIN "/pyright-langserver", {"--stdio"},
                      qor::lsp::lsp_path_to_uri(folder.root.string()));
  // Sends the text along with the notification, as the bridge benchmark does with DidOpen. It has
  // no reply to wait for; the untimed hover below absorbs the first analysis.
  client.notify("textDocument/didOpen",
                {{"textDocument",
                  {{"uri", uri}, {"languageId", "python"}, {"version", 1}, {"text", kPython}}}});
  nlohmann::json params = {{"textDocument", {{"uri", uri}}},
                           {"position", {{"line", 3}, {"character", 5}}}};
  client.request("textDocument/hover", params);
  std::vector<long long> ns;
  for (auto _ : state) {
    long long start = monotonic_ns();
    benchmark::DoNotOptimize(client.request("textDocument/hover", params));
    ns.push_back(monotonic_ns() - start);
  }
  report(state, ns);
}
BENCHMARK(BM_PyrightHoverDirect)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
