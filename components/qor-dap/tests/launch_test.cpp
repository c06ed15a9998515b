/*
 * Checks how a launch config is turned into a debug adapter to run: the language picks the kind,
 * and the kind decides the launch arguments and the command. Lookups on PATH are steered by
 * pointing it at temp folders that hold stub scripts, so those results depend on what a test wrote
 * and not on the machine. PATH, APPDATA and the current folder belong to the whole process, so
 * these tests cannot run side by side in threads.
 */
#include "qor/dap/launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "qor/testing/temp_tree.h"

namespace qor::dap {
namespace {

// Sets PATH for one test and puts the old value back.
class ScopedPath {
 public:
  // No value unsets PATH, which is a different case from an empty one. The old text is copied
  // first, since setenv may invalidate the pointer that getenv returned.
  explicit ScopedPath(std::optional<std::string> value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    if (value) {
      ::setenv("PATH", value->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  ~ScopedPath() {
    // A PATH that was unset before is unset again, not left as an empty string.
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  std::optional<std::string> old_;
};

void make_executable(const std::filesystem::path& file) { ::chmod(file.c_str(), 0755); }

// The optional fields keep their defaults, which appear below as empty args, an empty env and
// stopOnEntry false.
LaunchConfig config(std::string language, std::string program) {
  LaunchConfig c;
  c.language = std::move(language);
  c.program = std::move(program);
  return c;
}

TEST(DapAdapterKind, KindTable) {
  EXPECT_EQ(dap_adapter_kind("python"), DapAdapterKind::python);
  EXPECT_EQ(dap_adapter_kind("python3"), DapAdapterKind::python);
  EXPECT_EQ(dap_adapter_kind("node"), DapAdapterKind::node);
  EXPECT_EQ(dap_adapter_kind("javascript"), DapAdapterKind::node);
  EXPECT_EQ(dap_adapter_kind("typescript"), DapAdapterKind::node);
  EXPECT_EQ(dap_adapter_kind("rust"), DapAdapterKind::rust);
  EXPECT_EQ(dap_adapter_kind("c"), DapAdapterKind::rust);
  EXPECT_EQ(dap_adapter_kind("cpp"), DapAdapterKind::rust);
  EXPECT_EQ(dap_adapter_kind("php"), DapAdapterKind::php);
  // The match is exact: no change of case, no trimming and no prefixes.
  for (const char* other : {"Python", "js", "typescriptreact", "", " python"}) {
    EXPECT_FALSE(dap_adapter_kind(other)) << other;
  }
}

TEST(DapLaunchArguments, PerKind) {
  LaunchConfig c = config("python", "/w/a.py");
  // This interpreter does not exist, yet it reaches the arguments unchanged. With no cwd in the
  // config, the folder passed as the third argument, /w, is used.
  c.python_path = "/no/such/python";
  c.args = {"1"};
  c.env = {{"K", "V"}};
  c.stop_on_entry = true;
  EXPECT_EQ(dap_launch_arguments(DapAdapterKind::python, c, "/w"),
            nlohmann::json::parse(R"({"type":"python","name":"Quorvane: Python","request":"launch",
              "program":"/w/a.py","cwd":"/w","args":["1"],"env":{"K":"V"},"stopOnEntry":true,
              "python":"/no/such/python","console":"internalConsole","justMyCode":true})"));

  LaunchConfig node = config("node", "/w/a.js");
  // A cwd in the config wins over the folder passed in.
  node.cwd = "/w/sub";
  EXPECT_EQ(dap_launch_arguments(DapAdapterKind::node, node, "/w"),
            nlohmann::json::parse(R"({"type":"pwa-node","name":"Quorvane: Node",
              "request":"launch","program":"/w/a.js","cwd":"/w/sub","args":[],"env":{},
              "stopOnEntry":false,"runtimeExecutable":"node","outputCapture":"std"})"));

  // CodeLLDB's form; lldb's own adapter has its own (below).
  testing::TempTree bin;
  // The shape of the arguments depends on which adapter PATH offers, so the stub must be in place
  // before they are built.
  make_executable(bin.write("codelldb", "#!/bin/sh\n"));
  ScopedPath path(bin.path().string());
  LaunchConfig rust = config("rust", "cargo");
  // A binary takes the place of the program: "cargo" gives way to the built file, and comes back
  // once binary is reset.
  rust.binary = "/w/target/debug/app";
  nlohmann::json rust_args = dap_launch_arguments(DapAdapterKind::rust, rust, "/w");
  EXPECT_EQ(rust_args["program"], "/w/target/debug/app");
  EXPECT_EQ(rust_args["type"], "lldb");
  EXPECT_EQ(rust_args["sourceMap"], nlohmann::json::object());
  rust.binary.reset();
  EXPECT_EQ(dap_launch_arguments(DapAdapterKind::rust, rust, "/w")["program"], "cargo");

  LaunchConfig php = config("php", "/w/index.php");
  // Set so that the check below can show the arguments leave it out for this kind.
  php.env = {{"K", "V"}};
  nlohmann::json php_args = dap_launch_arguments(DapAdapterKind::php, php, "/w");
  EXPECT_FALSE(php_args.contains("env"));
  EXPECT_EQ(php_args["type"], "php");
  EXPECT_EQ(php_args["name"], "Quorvane: PHP");
}

TEST(DapLaunchArguments, LldbsOwnAdapterTakesTheEnvironmentAsTexts) {
  testing::TempTree bin;
  make_executable(bin.write("lldb-vscode-16", "#!/bin/sh\n"));
  ScopedPath path(bin.path().string());
  LaunchConfig c = config("c", "/w/a.out");
  // The second value holds an equals sign itself; name and value are joined without quoting,
  // giving B=x=y.
  c.env = {{"A", "1"}, {"B", "x=y"}};
  c.stop_on_entry = true;
  EXPECT_EQ(dap_launch_arguments(DapAdapterKind::rust, c, "/w"),
            nlohmann::json::parse(R"({"type":"lldb","name":"Quorvane: C","request":"launch",
              "program":"/w/a.out","cwd":"/w","args":[],"env":["A=1","B=x=y"],
              "stopOnEntry":true})"));
  // The shown name follows the language, not the kind: c and cpp share one kind but are labelled C
  // and C++.
  EXPECT_EQ(dap_launch_arguments(DapAdapterKind::rust, config("cpp", "a"), "/w")["name"],
            "Quorvane: C++");
}

TEST(DapFindPython, VirtualEnvironmentsInOrderThenPath) {
  testing::TempTree root;
  std::string r = root.path().string();
  EXPECT_EQ(dap_find_python(r, std::string("")), "");  // given, even empty

  root.write("venv/bin/python", "");
  // The .venv folder is tried before venv in both of its layouts, so its Scripts file beats the
  // bin file next door.
  root.write(".venv/Scripts/python.exe", "");
  EXPECT_EQ(dap_find_python(r, std::nullopt), r + "/.venv/Scripts/python.exe");

  testing::TempTree env_only;
  env_only.write("env/Scripts/python.exe", "");
  // Within one folder, bin/python comes before Scripts/python.exe, whichever was written first.
  env_only.write("env/bin/python", "");
  EXPECT_EQ(dap_find_python(env_only.path().string(), std::nullopt),
            env_only.path().string() + "/env/bin/python");

  testing::TempTree bare;
  testing::TempTree bin;
  {
    // An empty folder as PATH hides the machine's own python3, so the last fallback, the bare name
    // "python", can be seen.
    ScopedPath path(bin.path().string());
    EXPECT_EQ(dap_find_python(bare.path().string(), std::nullopt), "python");
    make_executable(bin.write("python3", "#!/bin/sh\n"));
    EXPECT_EQ(dap_find_python(bare.path().string(), std::nullopt), "python3");
  }
}

TEST(DapFindOnPath, SearchesPathFoldersInOrderNeverTheCurrentFolder) {
  testing::TempTree a;
  testing::TempTree b;
  make_executable(b.write("node", "#!/bin/sh\n"));
  a.mkdir("node");  // a folder does not count
  {
    // The first folder has a match by name only, so the search must go on to the second.
    ScopedPath path(a.path().string() + ":" + b.path().string());
    EXPECT_EQ(dap_find_on_path("node"), b.path() / "node");
  }
  {
    ScopedPath path(std::nullopt);
    EXPECT_FALSE(dap_find_on_path("node"));
  }
  {
    // An empty entry would mean the current folder.
    ScopedPath path(":");
    std::filesystem::path here = std::filesystem::current_path();
    // The current folder now holds a runnable node, so a search that took the empty entry as the
    // current folder would find it. The old folder is restored before the tree is removed.
    std::filesystem::current_path(b.path());
    EXPECT_FALSE(dap_find_on_path("node"));
    std::filesystem::current_path(here);
  }
}

TEST(DapAdapterCommand, PythonAndRustSpeakOnTheirStandardStreams) {
  testing::TempTree root;
  LaunchConfig c = config("python", "/w/a.py");
  c.python_path = "/usr/bin/python3";
  auto python = dap_adapter_command(DapAdapterKind::python, c, root.path().string());
  ASSERT_TRUE(python) << python.error();
  EXPECT_EQ(python.value().program, "/usr/bin/python3");
  // With --host and --port the adapter listens on TCP and never reads its input.
  EXPECT_EQ(python.value().args, (std::vector<std::string>{"-m", "debugpy.adapter"}));

  testing::TempTree bin;
  ScopedPath path(bin.path().string());
  // A bare interpreter name is spawned as the file found on PATH.
  make_executable(bin.write("python3", "#!/bin/sh\n"));
  auto bare =
      dap_adapter_command(DapAdapterKind::python, config("python", "a.py"), root.path().string());
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare.value().program, (bin.path() / "python3").string());

  // PATH holds only python3 at this point, so no adapter for this kind can be found.
  auto missing = dap_adapter_command(DapAdapterKind::rust, config("rust", "cargo"), "/w");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "codelldb not found \u2014 install CodeLLDB extension or 'cargo install codelldb'");
  // Without codelldb, lldb's own adapter serves rust, c and cpp alike.
  make_executable(bin.write("lldb-vscode-16", "#!/bin/sh\n"));
  for (const char* language : {"rust", "c", "cpp"}) {
    auto lldb = dap_adapter_command(DapAdapterKind::rust, config(language, "a"), "/w");
    ASSERT_TRUE(lldb) << lldb.error();
    EXPECT_EQ(lldb.value().program, (bin.path() / "lldb-vscode-16").string());
    EXPECT_TRUE(lldb.value().args.empty());
  }
  // Both adapters are now on PATH, and codelldb is preferred.
  make_executable(bin.write("codelldb", "#!/bin/sh\n"));
  auto rust = dap_adapter_command(DapAdapterKind::rust, config("rust", "cargo"), "/w");
  ASSERT_TRUE(rust) << rust.error();
  EXPECT_EQ(rust.value().program, (bin.path() / "codelldb").string());
  EXPECT_TRUE(rust.value().args.empty());
}

TEST(DapAdapterCommand, NodeFailsAtOnce) {
  ::unsetenv("APPDATA");
  // Node yields an error on both paths: without js-debug the message asks for an install, and with
  // the script found under APPDATA it says the socket form is not supported.
  auto node = dap_adapter_command(DapAdapterKind::node, config("node", "a.js"), "/w");
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error(), "js-debug not found \u2014 install: npm i -g js-debug");

  testing::TempTree app_data;
  app_data.write("npm/node_modules/js-debug/src/dapDebugServer.js", "");
  ::setenv("APPDATA", app_data.path().c_str(), 1);
  EXPECT_EQ(dap_find_js_debug(),
            app_data.path().string() + "/npm/node_modules/js-debug/src/dapDebugServer.js");
  auto found = dap_adapter_command(DapAdapterKind::node, config("node", "a.js"), "/w");
  ::unsetenv("APPDATA");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(),
            "node debugging needs js-debug over a socket, which is not supported yet");
}

TEST(DapAdapterCommand, PhpNeedsPhpOnPathAndTheAdapterBesideTheProgram) {
  testing::TempTree bin;
  ScopedPath path(bin.path().string());
  // PHP is looked up before its adapter: both are absent here, but the error names php.
  auto missing = dap_adapter_command(DapAdapterKind::php, config("php", "index.php"), "/w");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "failed to spawn adapter: could not start php: no such program was found on PATH");
  // The test program has no adapter beside it.
  make_executable(bin.write("php", "#!/bin/sh\n"));
  // With the php stub on PATH the lookup gets one step further, and the adapter becomes the
  // reported cause.
  auto no_adapter = dap_adapter_command(DapAdapterKind::php, config("php", "index.php"), "/w");
  ASSERT_FALSE(no_adapter);
  EXPECT_EQ(no_adapter.error(),
            "failed to spawn adapter: the PHP debug adapter qor-php-debug is not beside this "
            "program");
}

}  // namespace
}  // namespace qor::dap
