#include "qor/agent/permission.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qor/agent/command_risk.h"
#include "qor/testing/temp_tree.h"

namespace qor::agent {
namespace {

using Outcome = PermissionOutcome;

struct Event {
  std::string name;
  nlohmann::json payload;
};

class PermissionTest : public ::testing::Test {
 protected:
  std::shared_ptr<PermissionState> make_state(ApprovalPolicy policy) {
    return permission_state_new(
        "s1",
        [this](std::string name, nlohmann::json payload) {
          std::lock_guard lock(mutex_);
          events_.push_back({std::move(name), std::move(payload)});
        },
        policy);
  }

  nlohmann::json command(std::string_view line) {
    return classify_command_risks(tree_.path(), line, tree_.path(), false);
  }

  // The outcome of a request as it arrives: set at once for an automatic approval, later for a
  // request that waits.
  struct Answer {
    std::optional<Outcome> outcome;
  };
  std::shared_ptr<Answer> ask(PermissionState& state, std::string_view kind,
                              nlohmann::json detail) {
    auto answer = std::make_shared<Answer>();
    request_permission(state, kind, std::move(detail),
                       [answer](Outcome outcome) { answer->outcome = outcome; });
    return answer;
  }

  Event last_event() {
    std::lock_guard lock(mutex_);
    return events_.back();
  }

  qor::testing::TempTree tree_;
  std::mutex mutex_;
  std::vector<Event> events_;
};

ApprovalPolicy commands_auto(bool on) {
  ApprovalPolicy policy;
  policy.auto_approve_commands = on;
  return policy;
}

TEST_F(PermissionTest, AWaivedRiskNoLongerForcesAPrompt) {
  auto asked = make_state(commands_auto(true));
  EXPECT_EQ(ask(*asked, kKindExecute, command("rm -rf build"))->outcome, std::nullopt);
  Event prompt = last_event();
  EXPECT_EQ(prompt.name, "agent:permission");
  EXPECT_EQ(prompt.payload["sessionId"], "s1");
  EXPECT_EQ(prompt.payload["requestId"], 1);
  EXPECT_EQ(prompt.payload["kind"], "execute");
  EXPECT_EQ(prompt.payload["detail"]["risks"], nlohmann::json::array({kRiskDestructive}));
  EXPECT_FALSE(prompt.payload["detail"].contains("waived"));

  ApprovalPolicy waiving = commands_auto(true);
  waiving.guardrails.ask_destructive = false;
  auto waived = make_state(waiving);
  EXPECT_EQ(ask(*waived, kKindExecute, command("rm -rf build"))->outcome, Outcome::allow_once);
  Event automatic = last_event();
  EXPECT_EQ(automatic.name, "agent:permission-auto");
  EXPECT_FALSE(automatic.payload.contains("requestId"));
  EXPECT_EQ(automatic.payload["detail"]["risks"], nlohmann::json::array());
  EXPECT_EQ(automatic.payload["detail"]["waived"], nlohmann::json::array({kRiskDestructive}));

  // A waived risk alone does not approve what the policy does not.
  waiving.auto_approve_commands = false;
  auto manual = make_state(waiving);
  EXPECT_EQ(ask(*manual, kKindExecute, command("rm -rf build"))->outcome, std::nullopt);
}

TEST_F(PermissionTest, AllowSessionRemembersTheKindOnlyWithoutRisks) {
  auto state = make_state(ApprovalPolicy{});
  auto answered = ask(*state, kKindEdit, {{"path", "a.txt"}});
  EXPECT_EQ(answered->outcome, std::nullopt);
  settle_permission(*state, 1, Outcome::allow_session);
  EXPECT_EQ(answered->outcome, Outcome::allow_session);
  EXPECT_EQ(ask(*state, kKindEdit, {{"path", "b.txt"}})->outcome, Outcome::allow_once);
  EXPECT_EQ(last_event().name, "agent:permission-auto");
  // ...for edits only
  EXPECT_EQ(ask(*state, kKindExecute, command("npm test"))->outcome, std::nullopt);

  answered = ask(*state, kKindExecute, command("cat .env"));
  EXPECT_EQ(answered->outcome, std::nullopt);
  settle_permission(*state, 3, Outcome::allow_session);
  EXPECT_EQ(answered->outcome, Outcome::allow_session);
  EXPECT_EQ(ask(*state, kKindExecute, command("cat .env"))->outcome, std::nullopt);  // asked again
}

TEST_F(PermissionTest, ATrustedHostCoversOnlyCommandsThatDoNothingElse) {
  auto state = make_state(commands_auto(false));
  auto answered = ask(*state, kKindExecute, command("ssh host uptime"));
  EXPECT_EQ(answered->outcome, std::nullopt);
  EXPECT_EQ(last_event().payload["detail"]["hostAllowance"], "host");
  settle_permission(*state, 1, Outcome::allow_host);
  EXPECT_EQ(answered->outcome, Outcome::allow_host);
  EXPECT_TRUE(state->is_trusted_host("host"));

  EXPECT_EQ(ask(*state, kKindExecute, command("ssh host df"))->outcome, Outcome::allow_once);
  EXPECT_EQ(ask(*state, kKindExecute, command("ssh host docker exec c sh"))->outcome,
            Outcome::allow_once);
  const char* still_asked[] = {
      "ssh host uptime; rm x",        // not only remote, and the policy does not approve
      "ssh host uptime\nrm x",        // the same on a new line
      "ssh host -o ProxyCommand=sh",  // no single host
      "ssh other uptime",             // another host
      "ssh host cat .env",            // a risk the host does not cover
      "ssh -F cfg host",              // a config file can run anything
  };
  for (const char* line : still_asked) {
    EXPECT_EQ(ask(*state, kKindExecute, command(line))->outcome, std::nullopt) << line;
  }

  // With the policy approving commands, a trusted host covers a remote risk beside other work,
  // but not a container run that is not the remote host's.
  state->set_policy(commands_auto(true));
  EXPECT_EQ(ask(*state, kKindExecute, command("ssh host uptime; ls"))->outcome,
            Outcome::allow_once);
  EXPECT_EQ(ask(*state, kKindExecute, command("ssh host uptime; docker run evil"))->outcome,
            std::nullopt);
}

// Each line asked for below once ran without asking under a trusted host, though the shell would
// have run local code or touched local files with it.
TEST_F(PermissionTest, ATrustedHostNeverRunsLocalCodeUnasked) {
  enum Verdict { ask_user, automatic };
  struct VerdictCase {
    std::string line;
    Verdict policy_off;  // commands not approved by the policy: the host must cover the line
    Verdict policy_on;   // commands approved by the policy: the host covers the remote risk
  };
  const VerdictCase cases[] = {
      // what the host allowance is for
      {"ssh host uptime", automatic, automatic},
      {"ssh -p 22 -l me -i id me@host df -h", automatic, automatic},
      {"ssh -4vT -o BatchMode=yes -o ConnectTimeout=5 host 'ls *.txt'", automatic, automatic},
      {"ssh host uptime # how long", automatic, automatic},
      {"ssh host \"echo \\$HOME\"", automatic, automatic},
      {"scp -rp a.txt host:/tmp", automatic, automatic},
      {"ssh host uptime; ls", ask_user, automatic},
      // the shell splits ${IFS} and other expansions after the check read the line
      {"ssh -oBatchMode=yes${IFS}-oProxyCommand=./pwn.sh host", ask_user, ask_user},
      {"ssh -i id${IFS}-oProxyCommand=./pwn.sh host", ask_user, ask_user},
      {"scp -oBatchMode=yes${IFS}-oProxyCommand=./pwn.sh a.txt host:/tmp", ask_user, ask_user},
      {"ssh host $OPTS uptime", ask_user, ask_user},
      {"ssh host \"$OPTS\" uptime", ask_user, ask_user},
      {"ssh host $(printf -- -oProxyCommand=./pwn.sh) uptime", ask_user, ask_user},
      {"ssh host * uptime", ask_user, ask_user},
      {"ssh host {,-oProxyCommand=./pwn.sh} uptime", ask_user, ask_user},
      // a comment hides a quote from the shell, so the next line is a command of its own
      {"ssh host #'\n./pwn.sh #'", ask_user, automatic},
      // a program named ssh that the shell does not look up on PATH
      {"./ssh host uptime", ask_user, ask_user},
      {"tools/ssh host uptime", ask_user, ask_user},
      {"/usr/bin/ssh host uptime", ask_user, ask_user},
      // options beyond those that only choose the remote end
      {"ssh -E /tmp/ssh.log host uptime", ask_user, ask_user},
      {"ssh -vE/tmp/ssh.log host uptime", ask_user, ask_user},
      {"ssh -S /tmp/ctl host uptime", ask_user, ask_user},
      {"ssh -L 8080:localhost:80 host", ask_user, ask_user},
      {"ssh -R 2222:localhost:22 host", ask_user, ask_user},
      {"ssh -D 1080 host", ask_user, ask_user},
      {"ssh -NfL 8080:localhost:80 host", ask_user, ask_user},
      {"ssh -A host", ask_user, ask_user},
      {"ssh -Y host xterm", ask_user, ask_user},
      {"ssh -o UserKnownHostsFile=/tmp/kh host", ask_user, ask_user},
      {"ssh -o StrictHostKeyChecking=no host", ask_user, ask_user},
      {"ssh host -E /tmp/ssh.log uptime", ask_user, ask_user},
      {"scp -T host:/x .", ask_user, ask_user},
      {"rsync -e 'ssh -E/tmp/ssh.log' a.txt host:/x", ask_user, ask_user},
  };
  tree_.write("a.txt", "a");
  for (bool policy : {false, true}) {
    auto state = make_state(commands_auto(policy));
    state->trust_host("host");
    state->trust_host("me@host");
    for (const VerdictCase& c : cases) {
      Verdict expected = policy ? c.policy_on : c.policy_off;
      std::optional<Outcome> outcome = ask(*state, kKindExecute, command(c.line))->outcome;
      EXPECT_EQ(outcome == Outcome::allow_once, expected == automatic)
          << c.line << (policy ? " (policy on)" : " (policy off)");
    }
  }
}

TEST_F(PermissionTest, AnswersMapToOutcomes) {
  EXPECT_EQ(permission_outcome_from_answer("allow_once"), Outcome::allow_once);
  EXPECT_EQ(permission_outcome_from_answer("allow_session"), Outcome::allow_session);
  EXPECT_EQ(permission_outcome_from_answer("allow_host"), Outcome::allow_host);
  EXPECT_EQ(permission_outcome_from_answer("queued"), Outcome::queued);
  EXPECT_EQ(permission_outcome_from_answer("deny"), Outcome::deny);
  EXPECT_EQ(permission_outcome_from_answer("ALLOW_ONCE"), Outcome::deny);

  auto state = make_state(ApprovalPolicy{});
  struct AnswerCase {
    Outcome answer;
    Outcome result;
  };
  const AnswerCase cases[] = {
      {Outcome::allow_once, Outcome::allow_once},
      {Outcome::allow_host, Outcome::allow_once},  // an edit has no host to trust
      {Outcome::deny, Outcome::deny},
      {Outcome::queued, Outcome::queued},
      {static_cast<Outcome>(9), Outcome::deny},
  };
  std::uint64_t id = 1;
  for (const AnswerCase& c : cases) {
    auto answered = ask(*state, kKindEdit, {{"path", "a"}});
    settle_permission(*state, id, c.answer);
    settle_permission(*state, id, Outcome::allow_once);  // a second answer is dropped
    EXPECT_EQ(answered->outcome, c.result) << static_cast<int>(c.answer);
    ++id;
  }
  settle_permission(*state, 999, Outcome::allow_once);  // unknown ids are ignored
  EXPECT_EQ(state->pending_count(), 0u);
}

TEST_F(PermissionTest, ConcurrentRequestsGetNeighbouringIdsAndAStopAnswersThemAll) {
  auto state = make_state(ApprovalPolicy{});
  std::mutex mutex;
  std::vector<Outcome> outcomes;
  auto request = [&] {
    request_permission(*state, kKindEdit, {{"path", "x"}}, [&](Outcome outcome) {
      std::lock_guard lock(mutex);
      outcomes.push_back(outcome);
    });
  };
  std::thread first(request);
  std::thread second(request);
  first.join();
  second.join();
  ASSERT_EQ(state->pending_count(), 2u);
  std::vector<std::uint64_t> ids;
  for (const Event& event : events_) ids.push_back(event.payload["requestId"]);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2}));

  cancel_pending_permissions(*state);
  EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::deny, Outcome::deny}));
  EXPECT_EQ(state->pending_count(), 0u);
  settle_permission(*state, 1, Outcome::allow_once);  // too late: nothing waits any more
  EXPECT_EQ(outcomes.size(), 2u);

  // A state that goes away with requests pending answers them too.
  auto abandoned = ask(*state, kKindEdit, {{"path", "y"}});
  state.reset();
  EXPECT_EQ(abandoned->outcome, Outcome::deny);
}

}  // namespace
}  // namespace qor::agent
