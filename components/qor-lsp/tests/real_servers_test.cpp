// The bridge against the real pyright and vtsls of tools/lsp-servers (scripts/setup installs
// them), in a folder whose name needs encoding in a URI.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "lsp_harness.h"
#include "qor/lsp/uri.h"

namespace qor::lsp {
namespace {

using testing::ManagerHarness;
using namespace std::chrono_literals;

// A process as /proc/<pid>/stat shows it.
struct ProcessEntry {
  // One letter; "Z" is a zombie, a process that has exited but has not been reaped.
  std::string state;
  long ppid = 0;
  long group = 0;
  // The arguments joined by spaces. It is empty for a zombie, whose command line the kernel no
  // longer shows.
  std::string command;
};

// Takes a snapshot by walking /proc. Processes can come and go during the walk, so the list may be
// slightly out of date, and it is empty where /proc cannot be opened.
std::vector<ProcessEntry> all_processes() {
  std::vector<ProcessEntry> out;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* entry = readdir(proc)) {
    // Process folders are named by their pid; other entries of /proc begin with a letter.
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::string dir = std::string("/proc/") + entry->d_name;
    std::string stat = ManagerHarness::read(dir + "/stat");
    // The program name stands in parentheses and may itself hold spaces or parentheses, so the
    // last one is the mark: "42 (a) b) S 1 42" leaves "S 1 42". A process that ended meanwhile
    // reads as empty and is skipped.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    ProcessEntry p;
    std::istringstream rest(stat.substr(close + 2));
    rest >> p.state >> p.ppid >> p.group;
    p.command = ManagerHarness::read(dir + "/cmdline");
    // The kernel separates the arguments with NUL bytes; spaces make the text printable and easy
    // to search.
    for (char& c : p.command) {
      if (c == '\0') c = ' ';
    }
    out.push_back(std::move(p));
  }
  closedir(proc);
  return out;
}

// The live children of this process, and how many of them are zombies.
struct Children {
  std::vector<std::string> commands;
  // A set, so children sharing a group count once, while commands has an entry for each child.
  std::set<long> groups;
  int zombies = 0;
};

// Takes direct children only; what a server starts itself has another parent and is found through
// processes_in().
Children children_of_this_process() {
  Children out;
  for (ProcessEntry& p : all_processes()) {
    if (p.ppid != getpid()) continue;
    // A zombie is counted here and still added to the lists below, so an empty command list also
    // means that every child was reaped.
    if (p.state == "Z") ++out.zombies;
    out.groups.insert(p.group);
    out.commands.push_back(std::move(p.command));
  }
  return out;
}

// Every process, at any depth, in one of `groups`: a server's own children (vtsls starts
// tsserver) stay in the group the server was started in.
std::vector<std::string> processes_in(const std::set<long>& groups) {
  // A group outlives its leader and is kept when an orphan gets a new parent, so groups noted
  // before a shutdown still find leftovers after it.
  std::vector<std::string> out;
  for (ProcessEntry& p : all_processes()) {
    if (groups.count(p.group) != 0) out.push_back(std::move(p.command));
  }
  return out;
}

class RealServers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string bin = QOR_LSP_SERVERS_BIN;
    // A failed assertion in SetUp keeps the test body from running, so missing servers give this
    // message instead of a long timeout.
    ASSERT_TRUE(std::filesystem::exists(bin + "/pyright-langserver") &&
                std::filesystem::exists(bin + "/vtsls"))
        << "the language servers are not installed in " << bin << ": run scripts/setup";
    // The servers are node scripts: node's folder goes on PATH after theirs.
    h.prepend_path(bin + ":/usr/local/bin:/usr/bin:/bin");
  }

  std::string write(const std::string& name, const std::string& text) {
    std::string file = h.path(name);
    // The temporary stream is closed at the end of the statement, so the text is on disk before a
    // server is told of the file.
    std::ofstream(file) << text;
    return file;
  }

  // Waits for diagnostics of `uri` that hold at least one entry.
  nlohmann::json diagnostics_for(const std::string& uri) {
    // Leaves room for the 60 s a handshake may take, plus the analysis after it.
    auto end = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < end) {
      for (const nlohmann::json& p : h.events().of("lsp:diagnostics")) {
        // An empty list is passed over, because a server may publish one before it has found the
        // errors. Events already recorded count too, so calling this late is fine.
        if (p.value("uri", "") == uri && !p["diagnostics"].empty()) return p;
      }
      std::this_thread::sleep_for(50ms);
    }
    // A JSON null means that the time ran out; the tests check for it.
    return nullptr;
  }

  // A shared machine can take pyright or vtsls longer than the usual deadline to start.
  ManagerHarness h{LspTimings{std::chrono::milliseconds(60000), std::chrono::milliseconds(60000)}};
};

TEST_F(RealServers, PyrightPublishesForTheEncodedUriAndAnswersHoverAndDefinition) {
  // The last line assigns a str to an int, which gives pyright an error to publish.
  std::string source = "def greet(name: str) -> str:\n    return name\n\nx: int = greet(\"a\")\n";
  std::string file = write("main.py", source);
  std::string uri = lsp_path_to_uri(file);
  ASSERT_NE(uri.find("work%20space%20%231%20%C3%A9/main.py"), std::string::npos);
  h.put(message::DidOpen{file, "python", source, 1});
  nlohmann::json published = diagnostics_for(uri);
  ASSERT_FALSE(published.is_null()) << "no diagnostics for " << uri;
  EXPECT_NE(published.dump().find("int"), std::string::npos);

  auto hover = h.hover("main.py", 3, 10);
  ASSERT_TRUE(hover && hover->is_object()) << (hover ? hover->dump() : "dropped");
  EXPECT_NE((*hover)["contents"].dump().find("greet"), std::string::npos);

  auto definition = h.ask(message::Definition{file, 3, 10, {}});
  ASSERT_TRUE(definition && !definition->is_null());
  // LSP allows a single location or a list here, and a list may hold links, which name the file
  // "targetUri" instead of "uri".
  nlohmann::json first = definition->is_array() ? (*definition)[0] : *definition;
  EXPECT_EQ(first.value("uri", first.value("targetUri", "")), uri);
  EXPECT_EQ(h.events().state_names(), (std::vector<std::string>{"starting", "ready"}));
}

TEST_F(RealServers, VtslsServesEachLanguageWithAProcessOfItsOwnAndAllEndWithTheWorkspace) {
  // The string given to a number is the error that diagnostics_for() waits for.
  std::string ts =
      "const count: number = \"three\";\nexport function twice() {\n  return count * 2;\n}\n";
  std::string js = "export function add(a, b) {\n  return a + b;\n}\nadd(1, 2);\n";
  std::string ts_file = write("a.ts", ts);
  std::string js_file = write("b.js", js);
  h.put(message::DidOpen{ts_file, "typescript", ts, 1});
  h.put(message::DidOpen{js_file, "javascript", js, 1});
  ASSERT_FALSE(diagnostics_for(lsp_path_to_uri(ts_file)).is_null());

  auto hover = h.hover("a.ts", 2, 10);
  ASSERT_TRUE(hover && hover->is_object()) << (hover ? hover->dump() : "dropped");
  EXPECT_NE((*hover)["contents"].dump().find("count"), std::string::npos);
  auto definition = h.ask(message::Definition{ts_file, 2, 10, {}});
  ASSERT_TRUE(definition && !definition->is_null());
  nlohmann::json first = definition->is_array() ? (*definition)[0] : *definition;
  EXPECT_EQ(first.value("uri", first.value("targetUri", "")), lsp_path_to_uri(ts_file));
  int ready = 0;
  for (const nlohmann::json& status : h.events().of("lsp:status")) {
    // Both languages report the same binary, so two ready states mean one start for each.
    ready += status["state"] == "ready" && status["binary"] == "vtsls" ? 1 : 0;
  }
  EXPECT_EQ(ready, 2);

  // Taken while the servers run, since their groups are needed after the shutdown to look for
  // leftovers.
  Children servers = children_of_this_process();
  int vtsls = 0;
  for (const std::string& command : servers.commands) {
    vtsls += command.find("vtsls") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(vtsls, 2);
  // Each server leads a group of its own, in which its tsserver children run.
  EXPECT_EQ(servers.groups.size(), servers.commands.size());
  std::vector<std::string> tree = processes_in(servers.groups);
  // The servers themselves are in these groups, so a larger number proves that there are
  // grandchildren for the shutdown to end.
  EXPECT_GT(tree.size(), servers.commands.size()) << "no server process started children";

  h.drop_manager();
  auto end = std::chrono::steady_clock::now() + 10s;
  Children left = children_of_this_process();
  tree = processes_in(servers.groups);
  // drop_manager() waits for the manager to end, but deeper processes may take a moment longer to
  // vanish from /proc, so both lists are polled for up to 10 s.
  while ((!left.commands.empty() || !tree.empty()) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(50ms);
    left = children_of_this_process();
    tree = processes_in(servers.groups);
  }
  EXPECT_TRUE(left.commands.empty()) << left.commands.size() << " children left";
  EXPECT_EQ(left.zombies, 0);
  EXPECT_TRUE(tree.empty()) << tree.size() << " processes left in the servers' groups, such as "
                            << (tree.empty() ? "" : tree.front());
}

}  // namespace
}  // namespace qor::lsp
