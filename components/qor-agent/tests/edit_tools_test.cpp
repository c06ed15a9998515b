/*
 * Tests exact text replacement on its own, then fs/write and fs/edit from the request to the
 * changed file. In the first fixture a request runs until it prompts, the test takes that prompt
 * from a queue and settles it by its requestId, and the outcome comes back through a future.
 * Several tests change files or swap in links between prompt and approval, because paths and
 * contents must be checked again afterwards. The second fixture approves edits without asking, so
 * that hundreds of calls can race a link that keeps flipping.
 */
#include "qor/agent/edit_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "host_fake.h"
#include "qor/agent/protocol.h"
#include "qor/agent/session_guard.h"
#include "qor/testing/link_flipper.h"
#include "qor/testing/temp_tree.h"

namespace qor::agent {
namespace {

using nlohmann::json;

TEST(ExactTextReplace, Table) {
  struct Case {
    std::string text, from, to;
    std::string result;  // the new text, or the refusal
    bool ok;
  };
  // In "aaa" the text "aa" also fits at offset 1, but overlapping fits are not counted as a second
  // place, so the first is replaced and "ba" remains. An oldString with "\n" matches a file with
  // "\r\n", and the new text takes over the file's line ends: "1\n2" is written as "1\r\n2". The
  // reverse does not hold: "\r\n" is not found in a file with "\n".
  const Case cases[] = {
      {"aaa", "aa", "b", "ba", true},
      {"one\r\ntwo\r\nthree", "one\ntwo", "1\n2", "1\r\n2\r\nthree", true},
      {"one\ntwo", "one\r\ntwo", "x",
       "oldString was not found; it must match the file exactly, "
       "whitespace included",
       false},
      {"x = 1; x = 1;", "x = 1;", "y",
       "oldString matches 2 places; include enough surrounding "
       "lines to make it unique",
       false},
      {"abc", "", "z", "oldString is empty; name the exact text to replace", false},
      {"Hello", "hello", "z",
       "oldString was not found; it must match the file exactly, "
       "whitespace included",
       false},
      {"keep gone keep", " gone", "", "keep keep", true},
  };
  for (const Case& c : cases) {
    auto out = exact_text_replace(c.text, c.from, c.to);
    // Alternative 0 is the new text and 1 the refusal. This has to be an ASSERT, since std::get on
    // the wrong alternative throws.
    ASSERT_EQ(out.index() == 0, c.ok) << c.text;
    EXPECT_EQ(c.ok ? std::get<0>(out) : std::get<1>(out), c.result);
  }
}

// Host tools whose permission prompts the test answers by hand.
class EditToolsTest : public ::testing::Test {
 protected:
  // The order of these members matters. The tools need the tree's path and the permissions, and
  // the permission callback uses the mutex, the condition variable and the prompts, so those are
  // declared first and destroyed last.
  testing::TempTree tree;
  std::mutex mutex;
  std::condition_variable asked;
  std::vector<json> prompts;
  std::shared_ptr<PermissionState> permissions = permission_state_new(
      "s1",
      [this](std::string name, json payload) {
        // Other events of the session are not prompts and would confuse next_prompt.
        if (name != "agent:permission") return;
        std::lock_guard lock(mutex);
        prompts.push_back(std::move(payload));
        asked.notify_all();
      },
      ApprovalPolicy{});
  std::shared_ptr<HostTools> tools =
      host_tools_new(tree.path(), permissions, std::make_shared<testing_host::FakeHost>(), "s1");

  std::future<HostToolOutcome> start(const std::string& method, json params) {
    // Shared because the callback must keep the promise alive after start() has returned; it also
    // lets the lambda be copied, which a promise held by value would not.
    auto answer = std::make_shared<std::promise<HostToolOutcome>>();
    tools->dispatch(method, std::move(params),
                    [answer](HostToolOutcome outcome) { answer->set_value(std::move(outcome)); });
    return answer->get_future();
  }
  json next_prompt() {
    std::unique_lock lock(mutex);
    // The predicate covers a prompt that came before this call. There is no time limit, so a
    // request that fails without prompting must not be followed by next_prompt().
    asked.wait(lock, [&] { return !prompts.empty(); });
    json prompt = prompts.front();
    prompts.erase(prompts.begin());
    return prompt;
  }
  // For requests that do reach a prompt. Tests that need to act between the prompt and the answer
  // call start(), next_prompt() and settle_permission() themselves.
  HostToolOutcome answered(const std::string& method, json params, PermissionOutcome answer) {
    auto pending = start(method, std::move(params));
    json prompt = next_prompt();
    settle_permission(*permissions, prompt["requestId"].get<std::uint64_t>(), answer);
    return pending.get();
  }
};

TEST_F(EditToolsTest, ParameterAndReadFailures) {
  tree.write("two.txt", "x x");
  // The bytes FF and FE cannot occur in UTF-8.
  tree.write("bad.txt", "\xff\xfe");
  struct Case {
    std::string method;
    json params;
    std::string message;
  };
  // The rows also fix the order of the checks. File "a" does not exist, yet the missing or
  // mistyped parameter is what gets reported. The .env file lies outside the root, yet it is
  // refused for its name, even for a write.
  const Case cases[] = {
      {"fs/write", json::object(), "fs/write requires a path"},
      {"fs/write", {{"path", "a"}, {"text", 3}}, "fs/write requires text"},
      {"fs/edit", {{"path", "a"}}, "fs/edit requires oldString"},
      {"fs/edit", {{"path", "a"}, {"oldString", "x"}}, "fs/edit requires newString"},
      {"fs/edit",
       {{"path", "nope.txt"}, {"oldString", "x"}, {"newString", ""}},
       "no such file: nope.txt"},
      {"fs/edit",
       {{"path", "bad.txt"}, {"oldString", "x"}, {"newString", ""}},
       "cannot read bad.txt: it is not valid UTF-8 text"},
      {"fs/edit",
       {{"path", "two.txt"}, {"oldString", "x"}, {"newString", "y"}},
       "two.txt: oldString matches 2 places; include enough surrounding lines to make it unique"},
      {"fs/write",
       {{"path", "/outside/.env"}, {"text", ""}},
       "refusing to read a secret-bearing file: /outside/.env"},
  };
  for (const Case& c : cases) {
    // Waits on the future directly: these requests fail before a prompt, so answered() would hang.
    HostToolOutcome outcome = start(c.method, c.params).get();
    ASSERT_FALSE(outcome.ok()) << c.message;
    EXPECT_EQ(outcome.error().message, c.message);
  }
  EXPECT_TRUE(prompts.empty());  // none of them asked the user
  EXPECT_EQ(testing::TempTree::read(tree.path() / "two.txt"), "x x");
}

TEST_F(EditToolsTest, ApprovedWriteKeepsBackupAndMode) {
  auto file = tree.write("src/main.rs", "old\n");
  // A mode a newly created file would not normally get, so the check below shows that it was
  // carried over from the old file.
  std::filesystem::permissions(file, std::filesystem::perms(0750));
  // A "reason" that is not a string does not make the request fail.
  HostToolOutcome outcome =
      answered("fs/write", {{"path", "src/main.rs"}, {"text", "new\n"}, {"reason", 1}},
               PermissionOutcome::allow_once);
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_EQ(outcome.value(), json({{"path", "src/main.rs"},
                                   {"applied", true},
                                   {"outcome", "applied"},
                                   {"backup", "src/main.rs.bak"}}));
  EXPECT_EQ(testing::TempTree::read(file), "new\n");
  EXPECT_EQ(testing::TempTree::read(tree.path() / "src/main.rs.bak"), "old\n");
  EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0750));

  // A new file in a missing folder: no backup.
  outcome =
      answered("fs/write", {{"path", "a/b/new.txt"}, {"text", ""}}, PermissionOutcome::allow_once);
  ASSERT_TRUE(outcome.ok());
  // There was no old content to keep, so the key is present but null.
  EXPECT_EQ(outcome.value()["backup"], nullptr);
  EXPECT_TRUE(std::filesystem::exists(tree.path() / "a/b/new.txt"));
}

TEST_F(EditToolsTest, BackupLinkIsNotWrittenThrough) {
  auto file = tree.write("f.txt", "old");
  auto victim = tree.write("victim.txt", "keep");
  // Opening f.txt.bak and writing to it would follow the link and overwrite the victim. The backup
  // has to take the link's place instead, which is why both files are read below.
  std::filesystem::create_symlink(victim, tree.path() / "f.txt.bak");
  ASSERT_TRUE(
      answered("fs/write", {{"path", "f.txt"}, {"text", "new"}}, PermissionOutcome::allow_once)
          .ok());
  EXPECT_EQ(testing::TempTree::read(victim), "keep");
  EXPECT_EQ(testing::TempTree::read(tree.path() / "f.txt.bak"), "old");
}

TEST_F(EditToolsTest, BackupOfAFifoIsRefusedWithoutBlocking) {
  // Opening a FIFO for reading normally blocks until something opens it for writing, so the backup
  // must find out the file's type without such a wait. The refusal comes after the approval, when
  // the backup is made.
  ASSERT_EQ(::mkfifo((tree.path() / "pipe").c_str(), 0600), 0);
  HostToolOutcome outcome =
      answered("fs/write", {{"path", "pipe"}, {"text", "new"}}, PermissionOutcome::allow_once);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message, "could not back up pipe: it is not a regular file");
  EXPECT_FALSE(std::filesystem::exists(tree.path() / "pipe.bak"));
}

TEST_F(EditToolsTest, RefusedAndQueuedChangeNothing) {
  auto file = tree.write("f.txt", "a b c");
  // Neither answer is an error: the outcome is ok with "applied" false, and the word tells the
  // agent which it was.
  for (auto [answer, word] : {std::pair{PermissionOutcome::deny, "rejected"},
                              std::pair{PermissionOutcome::queued, "queued"}}) {
    HostToolOutcome outcome =
        answered("fs/edit", {{"path", "f.txt"}, {"oldString", "b"}, {"newString", "B"}}, answer);
    ASSERT_TRUE(outcome.ok());
    // The whole object is compared, so it also shows that no "backup" key is present when nothing
    // was written.
    EXPECT_EQ(outcome.value(), json({{"path", "f.txt"}, {"applied", false}, {"outcome", word}}));
  }
  EXPECT_EQ(testing::TempTree::read(file), "a b c");
  EXPECT_FALSE(std::filesystem::exists(tree.path() / "f.txt.bak"));
}

TEST_F(EditToolsTest, ChangesMadeWhileThePromptWaitsAreKept) {
  auto file = tree.write("f.txt", "alpha\nbeta\n");
  // The edit is re-applied to what the user saved meanwhile.
  auto pending =
      start("fs/edit", {{"path", "f.txt"}, {"oldString", "beta"}, {"newString", "BETA"}});
  // Once the prompt is out, the edit has read the file, so the save below falls between that read
  // and the approval.
  json prompt = next_prompt();
  // The prompt shows the result for the text as it was then; what is written later may differ from
  // it.
  EXPECT_EQ(prompt["detail"]["newText"], "alpha\nBETA\n");
  tree.write("f.txt", "user line\nalpha\nbeta\n");
  settle_permission(*permissions, prompt["requestId"].get<std::uint64_t>(),
                    PermissionOutcome::allow_once);
  ASSERT_TRUE(pending.get().ok());
  // Had the text from the prompt been written as it stood, "user line" would be gone.
  EXPECT_EQ(testing::TempTree::read(file), "user line\nalpha\nBETA\n");

  // Once the text no longer matches, the edit fails and the user's text stays.
  pending = start("fs/edit", {{"path", "f.txt"}, {"oldString", "alpha"}, {"newString", "A"}});
  prompt = next_prompt();
  // "alpha" is gone, so the second search after approval finds nothing to replace.
  tree.write("f.txt", "rewritten\n");
  settle_permission(*permissions, prompt["requestId"].get<std::uint64_t>(),
                    PermissionOutcome::allow_once);
  HostToolOutcome outcome = pending.get();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message,
            "f.txt: oldString was not found; it must match the file exactly, whitespace included");
  EXPECT_EQ(testing::TempTree::read(file), "rewritten\n");

  // A whole-file write does not overwrite a change saved meanwhile.
  pending = start("fs/write", {{"path", "f.txt"}, {"text", "agent\n"}});
  // A whole-file write has no oldString to find again, so the file must still hold what it held at
  // the prompt; otherwise the write is refused.
  prompt = next_prompt();
  tree.write("f.txt", "saved by the user\n");
  settle_permission(*permissions, prompt["requestId"].get<std::uint64_t>(),
                    PermissionOutcome::allow_once);
  outcome = pending.get();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().code, kErrorBadParams);
  EXPECT_EQ(testing::TempTree::read(file), "saved by the user\n");
}

// What the agent swaps in while the user looks at the prompt is checked again once approved: the
// write neither lands outside nor pulls outside text in or backs it up.
TEST_F(EditToolsTest, LinksSwappedInDuringThePromptLeadNowhere) {
  testing::TempTree outside;
  auto other = outside.write("other.txt", "alpha outside\n");
  // A real folder while the request is first checked, so the path passes and the prompt comes. It
  // stays empty, which the plain remove() below relies on.
  tree.mkdir("build");
  auto pending = start("fs/write", {{"path", "build/out.txt"}, {"text", "agent\n"}});
  json prompt = next_prompt();
  std::filesystem::remove(tree.path() / "build");
  std::filesystem::create_directory_symlink(outside.path(), tree.path() / "build");
  settle_permission(*permissions, prompt["requestId"].get<std::uint64_t>(),
                    PermissionOutcome::allow_once);
  HostToolOutcome outcome = pending.get();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message, "path escapes the workspace root: build/out.txt");
  // The error alone would not prove this: a file could have been created through the link before
  // the refusal.
  EXPECT_FALSE(std::filesystem::exists(outside.path() / "out.txt"));

  auto file = tree.write("f.txt", "alpha inside\n");
  // This time the last part of the path is swapped, not a folder above it. The outside file also
  // contains "alpha", so an edit that followed the link would find its text and succeed.
  pending = start("fs/edit", {{"path", "f.txt"}, {"oldString", "alpha"}, {"newString", "A"}});
  prompt = next_prompt();
  std::filesystem::remove(file);
  std::filesystem::create_symlink(other, file);
  settle_permission(*permissions, prompt["requestId"].get<std::uint64_t>(),
                    PermissionOutcome::allow_once);
  outcome = pending.get();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message, "path escapes the workspace root: f.txt");
  EXPECT_EQ(testing::TempTree::read(other), "alpha outside\n");
  // A backup here would have copied the outside text into the workspace, where the agent can read
  // it.
  EXPECT_FALSE(std::filesystem::exists(tree.path() / "f.txt.bak"));
}

// Places the user allowed outside the root stay writable, a single file as well as a folder.
TEST_F(EditToolsTest, AllowedPlacesOutsideAreWritten) {
  testing::TempTree outside;
  auto shared = outside.write("shared.txt", "old");
  outside.mkdir("drop");
  // One call allows a single file and the next a folder; both must come before the requests they
  // are meant for.
  allow_outside(*permissions, tree.path(), shared.string());
  allow_outside(*permissions, tree.path(), (outside.path() / "drop").string());
  HostToolOutcome outcome = answered("fs/write", {{"path", shared.string()}, {"text", "new"}},
                                     PermissionOutcome::allow_once);
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_EQ(testing::TempTree::read(shared), "new");
  // The backup lands beside the original, although the file alone was allowed and not its folder.
  EXPECT_EQ(testing::TempTree::read(outside.path() / "shared.txt.bak"), "old");
  // Allowing a folder covers what lies below it, including the subfolder "sub" that the write has
  // to create.
  std::string made = (outside.path() / "drop/sub/made.txt").string();
  outcome = answered("fs/write", {{"path", made}, {"text", "made"}}, PermissionOutcome::allow_once);
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_EQ(testing::TempTree::read(made), "made");
}

// Approved at once, so only the checks themselves race the agent's swaps: a folder flipped to a
// link outside and a file flipped to a link to an outside file.
class AutoApprovedEditsTest : public testing_host::HostToolsFixture {
 protected:
  AutoApprovedEditsTest() : HostToolsFixture(edits_approved()) {}
  // Static because it runs to supply the base class's argument, before the base has been
  // constructed.
  static ApprovalPolicy edits_approved() {
    ApprovalPolicy policy;
    policy.auto_approve_edits = true;
    return policy;
  }
};

TEST_F(AutoApprovedEditsTest, WritesRacingAFolderFlipNeverLandOutside) {
  testing::TempTree outside;
  // From here on "build" alternates between a folder in the tree and a link to the outside folder,
  // while the loop writes.
  qor::testing::LinkFlipper flipper(tree.path() / "build", outside.path());
  for (int i = 0; i < 300; ++i) {
    // A fresh name each time, so each write has to create its file rather than replace an earlier
    // one.
    HostToolOutcome outcome =
        call("fs/write", {{"path", "build/out" + std::to_string(i) + ".txt"}, {"text", "x"}});
    // Both results are fine in a race, but a failure must be the refusal to leave the workspace
    // and not some other error.
    if (!outcome.ok()) {
      ASSERT_EQ(outcome.error().code, kErrorOutsideWorkspace) << outcome.error().message;
    }
  }
  // Without a single flip the loop would have tested nothing.
  EXPECT_GT(flipper.flips(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
}

TEST_F(AutoApprovedEditsTest, EditsRacingAFileFlipNeverTouchTheOutsideFile) {
  testing::TempTree outside;
  auto other = outside.write("other.txt", "alpha outside\n");
  std::filesystem::path file = tree.path() / "f.txt";
  std::filesystem::path bak = tree.path() / "f.txt.bak";
  // No backup may exist yet, or the latest call may have been refused, so a missing file reads as
  // empty text.
  auto bak_text = [&] {
    return std::filesystem::exists(bak) ? testing::TempTree::read(bak) : std::string();
  };
  {
    qor::testing::LinkFlipper flipper(file, other, "alpha inside\n");
    // The edit changes nothing it reads: outside text it pulled in would stay in the file.
    for (int i = 0; i < 300; ++i) {
      // The outcome is ignored because success and refusal are both allowed; what counts is what
      // ended up on disk.
      call("fs/edit", {{"path", "f.txt"}, {"oldString", "alpha"}, {"newString", "alpha"}});
      ASSERT_NE(bak_text(), "alpha outside\n") << "edit " << i << " backed up the outside file";
    }
    for (int i = 0; i < 300; ++i) {
      // The text equals the flipper's own, so the inside file reads the same whichever of the two
      // wrote it last.
      call("fs/write", {{"path", "f.txt"}, {"text", "alpha inside\n"}});
      ASSERT_NE(bak_text(), "alpha outside\n") << "write " << i << " backed up the outside file";
    }
    EXPECT_GT(flipper.flips(), 0);
  }
  // Read after the inner block has ended the flipper, so the path no longer changes under these
  // checks.
  EXPECT_EQ(testing::TempTree::read(other), "alpha outside\n");
  ASSERT_FALSE(std::filesystem::is_symlink(file));  // the flipper ends on its own file
  EXPECT_EQ(testing::TempTree::read(file), "alpha inside\n");
  // Exactly one entry, other.txt itself: no backup or other leftover was created beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside.path()),
                          std::filesystem::directory_iterator()),
            1);
}
}  // namespace
}  // namespace qor::agent
