/*
 * Calls host tools directly, without an agent process, and checks each answer's exact content. A
 * test prepares files in the temporary tree or replies in the fake host, sends a request through
 * the fixture, and compares the outcome. Together the tests cover error codes and messages, read
 * windows, listings, searches and terminal output. Several guard the workspace's limits: links
 * leading out of the tree, secret-bearing files, and terminals the session did not start.
 */
#include "qor/agent/host_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>

#include "host_fake.h"
#include "qor/agent/protocol.h"
#include "qor/testing/link_flipper.h"
#include "qor/testing/temp_tree.h"

namespace qor::agent {
namespace {

using nlohmann::json;

class HostToolsTest : public testing_host::HostToolsFixture {
 protected:
  // For calls that must succeed. A failure is recorded with its message and yields a null value,
  // so the test goes on instead of stopping here.
  json ok(const std::string& method, json params) {
    HostToolOutcome outcome = call(method, std::move(params));
    EXPECT_TRUE(outcome.ok()) << (outcome.ok() ? "" : outcome.error().message);
    return outcome.ok() ? outcome.value() : json();
  }
};

TEST_F(HostToolsTest, FailuresCarryCodeAndMessage) {
  // The length is given because a plain literal would end at the NUL and the file would hold only
  // "ab".
  tree.write("bin.dat", std::string("ab\0cd", 5));
  // A folder and a pipe both exist but are not regular files. The pipe has no writer, so an
  // ordinary blocking open would hang the test instead of failing.
  tree.mkdir("folder");
  ::mkfifo((tree.path() / "pipe").c_str(), 0600);
  tree.write(".env", "SECRET=1");
  // The link's own name looks harmless. The refusal must follow it to `.env`, while the message
  // repeats the name that was asked for.
  std::filesystem::create_symlink(".env", tree.path() / "notes.txt");
  struct Case {
    std::string method;
    json params;
    int code;
    std::string message;
    // Whether the error carries extra data; its wording is not compared.
    bool hint;
  };
  // Tool names match exactly, so a capital letter or a trailing space makes a name unknown. A path
  // of the wrong type, such as 7, is reported just like an absent one.
  const Case cases[] = {
      {"fs/Read", json::object(), kErrorUnsupported, "unknown host tool: fs/Read", false},
      {"fs/read ", json::object(), kErrorUnsupported, "unknown host tool: fs/read ", false},
      {"fs/read", json::object(), kErrorBadParams, "fs/read requires a path", false},
      {"fs/read", {{"path", 7}}, kErrorBadParams, "fs/read requires a path", false},
      {"fs/read", {{"path", "missing.txt"}}, kErrorBadParams, "no such file: missing.txt", false},
      {"fs/read",
       {{"path", ".env"}},
       kErrorRefused,
       "refusing to read a secret-bearing file: .env",
       true},
      {"fs/read",
       {{"path", "notes.txt"}},
       kErrorRefused,
       "refusing to read a secret-bearing file: notes.txt",
       true},
      {"fs/read",
       {{"path", "../x"}},
       kErrorOutsideWorkspace,
       "path escapes the workspace root: ../x",
       true},
      {"fs/read", {{"path", "bin.dat"}}, kErrorUnsupported, "bin.dat looks binary", true},
      {"fs/read",
       {{"path", "folder"}},
       kErrorBadParams,
       "cannot read folder: Is a directory",
       false},
      {"fs/read",
       {{"path", "pipe"}},
       kErrorBadParams,
       "cannot read pipe: it is not a regular file",
       false},
      {"search/content", json::object(), kErrorBadParams, "search/content requires a query", false},
      {"terminal/output",
       {{"terminalId", "zz"}},
       kErrorBadParams,
       "no terminal zz started by this conversation",
       true},
  };
  for (const Case& c : cases) {
    HostToolOutcome outcome = call(c.method, c.params);
    ASSERT_FALSE(outcome.ok()) << c.method << " " << c.params;
    EXPECT_EQ(outcome.error().code, c.code) << c.message;
    EXPECT_EQ(outcome.error().message, c.message);
    EXPECT_EQ(outcome.error().data.has_value(), c.hint) << c.message;
  }
}

TEST_F(HostToolsTest, ReadWindowsAndNotes) {
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "line" + std::to_string(i) + "\n";
  tree.write("ten.txt", ten);
  tree.write("empty.txt", "");
  tree.write("crlf.txt", "a\r\nb\r\nc");
  tree.write("long.txt", "h\xc3\xa9llo world\nnext\n");

  json r = ok("fs/read", {{"path", "ten.txt"}, {"offset", 3}, {"limit", 4}});
  EXPECT_EQ(r["text"], "line3\nline4\nline5\nline6\n");
  EXPECT_EQ(r["startLine"], 3);
  EXPECT_EQ(r["endLine"], 6);
  EXPECT_EQ(r["totalLines"], 10);
  EXPECT_EQ(r["truncated"], true);
  EXPECT_EQ(r["note"],
            "Showing lines 3-6 of 10 in ten.txt. To read on, call read_file again with offset=7 "
            "(and a limit, in lines, to take fewer); to change one part, use edit_file rather "
            "than rewriting the file.");

  // An empty window ends one line before it starts, here 1 and 0. The whole object is compared,
  // which also shows that no note is added.
  r = ok("fs/read", {{"path", "empty.txt"}});
  EXPECT_EQ(r, json({{"path", "empty.txt"},
                     {"text", ""},
                     {"truncated", false},
                     {"encoding", "utf-8"},
                     {"startLine", 1},
                     {"endLine", 0},
                     {"totalLines", 0}}));

  // An offset past the end is no error. The window is empty, ending at 20 - 1 = 19, and nothing
  // follows it, so it is not truncated.
  r = ok("fs/read", {{"path", "ten.txt"}, {"offset", 20}});
  EXPECT_EQ(r["text"], "");
  EXPECT_EQ(r["endLine"], 19);
  EXPECT_EQ(r["truncated"], false);
  EXPECT_FALSE(r.contains("note"));

  // Offset 0 is treated as 1. Line endings come back unchanged, and the last line counts although
  // no newline ends it, which makes 3.
  r = ok("fs/read", {{"path", "crlf.txt"}, {"offset", 0}});
  EXPECT_EQ(r["text"], "a\r\nb\r\nc");
  EXPECT_EQ(r["totalLines"], 3);
  EXPECT_EQ(r["startLine"], 1);

  // A first line longer than the cap comes back cut at a character boundary: "h" and half of
  // "é" would be 2 bytes, so only "h" is returned.
  r = ok("fs/read", {{"path", "long.txt"}, {"maxBytes", 2}});
  EXPECT_EQ(r["text"], "h");
  // No complete line was returned, so the end stays at 0 and the note suggests a larger cap
  // instead of a next offset.
  EXPECT_EQ(r["endLine"], 0);
  EXPECT_EQ(r["truncated"], true);
  EXPECT_EQ(r["note"],
            "Line 1 of long.txt alone is longer than this read's byte cap; it is cut. Pass a "
            "larger maxBytes, or search for what you need with search/content.");

  r = ok("fs/read", {{"path", "ten.txt"}, {"maxBytes", 14}});
  EXPECT_EQ(r["text"], "line1\nline2\n");
  // Finding the text at position 0 means the note starts with it.
  EXPECT_EQ(r["note"].get<std::string>().find("Showing lines 1-2 of 10 in ten.txt, cut at the "
                                              "byte cap."),
            0u);
  // A cap of zero is honoured rather than replaced by the default: no text, but marked as
  // truncated.
  r = ok("fs/read", {{"path", "ten.txt"}, {"maxBytes", 0}});
  EXPECT_EQ(r["text"], "");
  EXPECT_EQ(r["truncated"], true);
}

// The agent keeps swapping notes.txt between a file inside and a link to a file outside while it
// reads: whichever state a read meets at its check, it never returns the outside text.
TEST_F(HostToolsTest, ReadsRacingALinkFlipNeverReturnTheOutsideText) {
  // A second temporary tree, so the link's target lies outside the workspace root.
  testing::TempTree outside;
  auto other = outside.write("other.txt", "outside text\n");
  qor::testing::LinkFlipper flipper(tree.path() / "notes.txt", other, "inside text\n");
  for (int i = 0; i < 500; ++i) {
    HostToolOutcome outcome = call("fs/read", {{"path", "notes.txt"}});
    if (outcome.ok()) {
      ASSERT_EQ(outcome.value()["text"], "inside text\n") << "read " << i;
    } else {
      // The only failure accepted. An error such as "no such file" would also fail the test, so
      // the swap must not leave the name missing in between.
      ASSERT_EQ(outcome.error().message, "path escapes the workspace root: notes.txt") << i;
    }
  }
  // Without at least one swap the loop above would have proved nothing.
  EXPECT_GT(flipper.flips(), 0);
}

TEST_F(HostToolsTest, BinaryTestCoversTheProbedPrefixOnly) {
  std::string at9000(10000, 'a');
  // Read below without a cap and still found binary, so the default probe reaches beyond byte
  // 9000.
  at9000[9000] = '\0';
  tree.write("at9000.txt", at9000);
  std::string at8192(9000, 'a');
  // Index 8192 is the first byte after a probe of 8192, so this file passes with that cap.
  at8192[8192] = '\0';
  tree.write("at8192.txt", at8192);
  // Copied from the string above, so it holds NULs at both 8191 and 8192; the first of them lies
  // inside the probe.
  std::string at8191 = at8192;
  at8191[8191] = '\0';
  tree.write("at8191.txt", at8191);

  EXPECT_EQ(call("fs/read", {{"path", "at9000.txt"}}).error().code, kErrorUnsupported);
  EXPECT_TRUE(call("fs/read", {{"path", "at8192.txt"}, {"maxBytes", 8192}}).ok());
  EXPECT_FALSE(call("fs/read", {{"path", "at8191.txt"}, {"maxBytes", 8192}}).ok());
  // At least 8192 bytes are probed whatever the cap.
  EXPECT_FALSE(call("fs/read", {{"path", "at8191.txt"}, {"maxBytes", 10}}).ok());
  // The counterpart: a small cap does not widen the probe either, and the NUL at 8192 stays
  // outside it.
  EXPECT_TRUE(call("fs/read", {{"path", "at8192.txt"}, {"maxBytes", 10}}).ok());
}

TEST_F(HostToolsTest, ListWalksBreadthFirstAndSkips) {
  // `node_modules` and `.git` are left out of the listing, and so is `.env`. The skip is
  // case-sensitive, so `Node_Modules` is listed and entered.
  tree.write("a.txt", "1");
  tree.write("node_modules/x.js", "");
  tree.write(".git/HEAD", "");
  tree.write("Node_Modules/y.js", "");
  tree.write("sub/deep/z.txt", "zz");
  tree.write(".env", "SECRET=1");
  // A link to a folder is listed as a plain "file" and not entered, so the content of `sub` does
  // not appear a second time under `link`.
  std::filesystem::create_directory_symlink(tree.path() / "sub", tree.path() / "link");

  json r = ok("fs/list", json(nullptr));
  // Keyed by path, so the comparison covers names and kinds but not order or sizes.
  std::map<std::string, std::string> kinds;
  for (const json& e : r["entries"]) kinds[e["path"]] = e["kind"];
  EXPECT_EQ(kinds, (std::map<std::string, std::string>{{"a.txt", "file"},
                                                       {"Node_Modules", "dir"},
                                                       {"Node_Modules/y.js", "file"},
                                                       {"sub", "dir"},
                                                       {"sub/deep", "dir"},
                                                       {"sub/deep/z.txt", "file"},
                                                       {"link", "file"}}));
  EXPECT_EQ(r["truncated"], false);

  // Depth 0 gives only the direct children. Paths stay relative to the workspace root, hence
  // "sub/deep" and not "deep".
  json shallow = ok("fs/list", {{"path", "sub"}, {"depth", 0}});
  EXPECT_EQ(shallow["entries"], json::parse(R"([{"path":"sub/deep","kind":"dir","size":0}])"));

  // Truncated means that something was left out. A limit of 0 omits entries here, while a limit of
  // 1 on a folder with a single file omits none.
  EXPECT_EQ(ok("fs/list", {{"limit", 0}})["truncated"], true);
  EXPECT_EQ(ok("fs/list", {{"path", "sub/deep"}, {"limit", 1}})["truncated"], false);
  // A missing folder gives an empty listing, not an error; a path that leaves the workspace still
  // fails.
  EXPECT_EQ(ok("fs/list", {{"path", "missing"}}),
            json({{"entries", json::array()}, {"truncated", false}}));
  EXPECT_EQ(call("fs/list", {{"path", "../.."}}).error().code, kErrorOutsideWorkspace);
}

TEST_F(HostToolsTest, SearchesPassThroughTheHostWithSecretsScreened) {
  // The extra `more` key shows that the rest of the host's reply is passed on untouched when
  // secret paths are removed.
  host->files_reply = {{"paths", {"a.ts", ".env.local", "b.ts"}}, {"more", 1}};
  // Matches may be objects with a path or bare strings, and both forms are screened: only
  // `src/x.ts` survives.
  host->content_reply = {{"matches",
                          {{{"path", "config/secret.json"}, {"line", 1}},
                           {{"path", "src/x.ts"}, {"line", 2}},
                           "id_rsa"}}};
  // Null parameters are accepted and lead to the defaults checked next: an empty query and a limit
  // of 50.
  EXPECT_EQ(ok("search/files", json(nullptr)), json({{"paths", {"a.ts", "b.ts"}}, {"more", 1}}));
  EXPECT_EQ(host->last_query, "");
  EXPECT_EQ(host->last_limit, 50u);
  EXPECT_EQ(host->last_root, tree.path());
  // Limits above the cap are lowered to 500 and values that are no count fall back to 50, but 0 is
  // a valid count and goes through.
  for (auto [limit, expected] : std::vector<std::pair<json, std::uint64_t>>{
           {10000, 500}, {-1, 50}, {2.5, 50}, {"20", 50}, {0, 0}}) {
    ok("search/files", {{"query", "x"}, {"limit", limit}});
    EXPECT_EQ(host->last_limit, expected) << limit;
  }
  EXPECT_EQ(ok("search/content", {{"query", "x"}}),
            json({{"matches", {{{"path", "src/x.ts"}, {"line", 2}}}}}));

  // The tools share this permission state, so the unlock takes effect on the next search. The
  // host's reply is unchanged; now all 3 of its paths come back.
  permissions->unlock_path(".env.local");
  EXPECT_EQ(ok("search/files", json::object())["paths"].size(), 3u);

  // The path reaches the host unchanged, even though it lies outside the workspace.
  ok("diagnostics/get", {{"path", "/elsewhere/file.c"}});
  EXPECT_EQ(host->last_diag_path, std::optional<std::string>("/elsewhere/file.c"));
  ok("diagnostics/get", json::object());
  // Checks the outer optional first, which shows that the host was asked at all, and then the
  // inner one, which shows that no path was passed.
  ASSERT_TRUE(host->last_diag_path.has_value());
  EXPECT_EQ(*host->last_diag_path, std::nullopt);
  EXPECT_EQ(ok("editor/state", json(nullptr)), json({{"activeFile", nullptr}}));
}

TEST_F(HostToolsTest, TerminalOutputReachesOnlyTheSessionsTerminals) {
  // Three situations: "t1" is known to both host and session, "other" only to the host, and "gone"
  // only to the session.
  host->terminals["t1"] = {"\x1b[32mVITE ready\x1b[0m at http://localhost:5173/\r\n", true};
  host->terminals["other"] = {"not ours", true};
  tools->add_terminal("t1", {"npm run dev", "Agent: npm run dev"});
  tools->add_terminal("gone", {"make", "Agent: make"});

  EXPECT_EQ(ok("terminal/output", {{"terminalId", "t1"}, {"maxBytes", 100000}}),
            json({{"terminalId", "t1"},
                  {"command", "npm run dev"},
                  {"running", true},
                  {"url", "http://localhost:5173/"},
                  {"output", "VITE ready at http://localhost:5173/\n"}}));
  // The cap applies to the cleaned text, whose last four bytes are `73/` and the newline. The
  // literal is split because `\xA6` would otherwise absorb the 7.
  EXPECT_EQ(ok("terminal/output", {{"terminalId", "t1"}, {"maxBytes", 4}})["output"],
            "\xE2\x80\xA6"
            "73/\n");
  // A terminal the host no longer knows is reported as stopped, with no output and a null address,
  // instead of as an error.
  json gone = ok("terminal/output", {{"terminalId", "gone"}});
  EXPECT_EQ(gone["running"], false);
  EXPECT_EQ(gone["output"], "");
  EXPECT_EQ(gone["url"], nullptr);
  // Existing in the host is not enough: the session must have registered the terminal.
  EXPECT_FALSE(call("terminal/output", {{"terminalId", "other"}}).ok());

  // Without an id the answer lists the session's own terminals, including the one that is gone and
  // excluding "other".
  json listing = ok("terminal/output", json::object());
  EXPECT_EQ(listing["terminals"].size(), 2u);
  for (const json& t : listing["terminals"]) {
    EXPECT_EQ(t["running"], t["terminalId"] == "t1");
  }
}

}  // namespace
}  // namespace qor::agent
