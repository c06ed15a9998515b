/*
 * Checks how a program run by an interpreter is told apart from others run by the same one. First
 * the executable's name decides whether it is an interpreter, then the command line is split into
 * leading options and a script, and last these parts are hashed into one identity. The identity
 * tests change one input at a time and compare the results, so they show which inputs count.
 */
#include "qor/hook/script_identity.h"

#include <gtest/gtest.h>

namespace qor::hook {
namespace {

TEST(ScriptIdentity, KnownInterpreters) {
  for (const char* exe : {"/usr/bin/node", "/usr/bin/python3.11", "/usr/bin/perl", "/usr/bin/dash",
                          "/bin/bash", "/usr/bin/ruby3.1", "/opt/deno/deno", "/home/me/.bun/bun",
                          "/usr/lib/jvm/java-17/bin/java"}) {
    EXPECT_TRUE(is_known_interpreter(exe)) << exe;
  }
  // These names merely begin with or resemble an interpreter's name; a plain prefix match would
  // wrongly accept "nodemon" and "bashful".
  for (const char* exe : {"/usr/bin/code", "/usr/bin/nodemon", "/usr/bin/python-config",
                          "/usr/bin/bashful", "/usr/local/bin/tool"}) {
    EXPECT_FALSE(is_known_interpreter(exe)) << exe;
  }
}

// The reader does not know which options take a value, so after "-r" it reports "./pre.js" as the
// script although node would run tool.js. "run" counts as an option for deno.
TEST(ScriptIdentity, TheScriptIsTheFirstArgumentThatIsNoOption) {
  struct Case {
    const char* exe;
    std::vector<std::string> argv;
    std::vector<std::string> options;
    std::optional<std::string> script;
  } cases[] = {
      {"/usr/bin/node", {"node", "tool.js", "--flag"}, {}, "tool.js"},
      {"/usr/bin/node", {"node", "-r", "./pre.js", "tool.js"}, {"-r"}, "./pre.js"},
      {"/usr/bin/python3.11", {"python3", "-u", "/opt/t.py", "x"}, {"-u"}, "/opt/t.py"},
      {"/opt/deno", {"deno", "run", "--allow-all", "t.ts"}, {"run", "--allow-all"}, "t.ts"},
      {"/usr/lib/jvm/bin/java", {"java", "-jar", "app.jar"}, {"-jar"}, "app.jar"},
      {"/usr/bin/node", {"node", "-e", "1"}, {"-e"}, "1"},
      {"/usr/bin/node", {"node"}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    ScriptCall call = read_script_call(c.exe, c.argv);
    EXPECT_EQ(call.options, c.options) << c.argv.back();
    EXPECT_EQ(call.script, c.script) << c.argv.back();
  }
}

TEST(ScriptIdentity, TheIdentityFollowsTheScriptItsOptionsOrEveryArgument) {
  const std::string node(64, 'a');
  std::vector<std::string> argv = {"node", "tool.js", "one"};
  ScriptCall call = read_script_call("/usr/bin/node", argv);
  std::string base = interpreted_identity(node, call, argv, "/w/tool.js", "h1");
  EXPECT_EQ(base.size(), 64u);
  // The script's own arguments play no part.
  std::vector<std::string> other_args = {"node", "tool.js", "two"};
  // The same `call` is passed with other arguments, so the argument list is the one thing that
  // differs.
  EXPECT_EQ(interpreted_identity(node, call, other_args, "/w/tool.js", "h1"), base);
  EXPECT_NE(interpreted_identity(node, call, argv, "/w/other.js", "h1"), base);
  EXPECT_NE(interpreted_identity(node, call, argv, "/w/tool.js", "h2"), base);
  EXPECT_NE(interpreted_identity(std::string(64, 'b'), call, argv, "/w/tool.js", "h1"), base);
  // With options first the arguments count too: -r takes a value, so "x" may be the script.
  std::vector<std::string> preloaded = {"node", "-r", "x", "tool.js"};
  // Differs from `preloaded` in the last argument alone, the one node would really run. Were it
  // ignored, both command lines would share an identity.
  std::vector<std::string> swapped = {"node", "-r", "x", "evil.js"};
  ScriptCall with_options = read_script_call("/usr/bin/node", preloaded);
  std::string pinned = interpreted_identity(node, with_options, preloaded, "/w/x", "h1");
  EXPECT_NE(pinned, base);
  EXPECT_NE(interpreted_identity(node, with_options, swapped, "/w/x", "h1"), pinned);
  // No script file: every argument counts.
  std::vector<std::string> inline_a = {"node", "-e", "a()"}, inline_b = {"node", "-e", "b()"};
  // `a` serves both calls below, and path and hash are empty, so the difference can come from the
  // inline code alone.
  ScriptCall a = read_script_call("/usr/bin/node", inline_a);
  EXPECT_NE(interpreted_identity(node, a, inline_a, "", ""),
            interpreted_identity(node, a, inline_b, "", ""));
}

}  // namespace
}  // namespace qor::hook
