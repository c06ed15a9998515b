/*
 * Decides whether an agent's action may go ahead at once or must wait for the user.
 * request_permission sets aside the risks whose guardrail is off, weighs the policy, remembered
 * kinds and trusted hosts, and then either calls the completion directly or stores it in
 * PermissionState under a request id and sends an event. settle_permission later takes that entry
 * out, records what the answer allows from then on and calls the completion.
 * cancel_pending_permissions and the destructor deny whatever is still open. Completions run with
 * none of the state's mutexes held, so they may call back into it.
 */
#include "qor/agent/permission.h"

#include <algorithm>
#include <future>
#include <nlohmann/json.hpp>
#include <utility>

#include "qor/agent/command_risk.h"

namespace qor::agent {
namespace {

// The risk texts a guardrail flag asks about, in the order of the flags.
bool risk_waived(const Guardrails& g, const std::string& risk) {
  // A risk text that belongs to none of these flags gives false, so it cannot be waived and the
  // user is still asked.
  return (risk == kRiskRemote && !g.ask_remote) || (risk == kRiskContainer && !g.ask_container) ||
         (risk == kRiskDatabase && !g.ask_database) ||
         (risk == kRiskCredential && !g.ask_credential) ||
         (risk == kRiskDestructive && !g.ask_destructive);
}

bool is_string(const nlohmann::json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// The result points into `value` and is good only while that stays unchanged; a non-object and a
// missing key both give null.
const nlohmann::json* member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

// A member of the wrong type reads as absent, so a "risks" that is a string counts as no risks.
const nlohmann::json* array_member(const nlohmann::json& value, const char* key) {
  const nlohmann::json* found = member(value, key);
  return found && found->is_array() ? found : nullptr;
}

// Moves the risks whose guardrail is off from detail.risks to detail.waived; the detail stays as
// it was when none is waived.
void waive_risks(const Guardrails& guardrails, nlohmann::json& detail) {
  const nlohmann::json* risks = array_member(detail, "risks");
  if (!risks) return;
  nlohmann::json remaining = nlohmann::json::array();
  nlohmann::json waived = nlohmann::json::array();
  for (const nlohmann::json& risk : *risks) {
    // An entry that is not a string cannot match a guardrail and stays among the remaining risks.
    bool waive = risk.is_string() && risk_waived(guardrails, risk.get_ref<const std::string&>());
    (waive ? waived : remaining).push_back(risk);
  }
  if (waived.empty()) return;
  // `risks` points into detail, so detail is changed only after the loop. With only ask_remote
  // off, a remote and a database risk end up as one waived and one remaining.
  detail["risks"] = std::move(remaining);
  detail["waived"] = std::move(waived);
}

// The host can be set while approves is false; request_permission then offers that host to the
// user.
struct HostAllowance {
  std::optional<std::string> host;  // the single host a host allowance would cover
  bool approves = false;            // that host is trusted and covers this request
};

// A trusted host covers a command whose only remaining risks are remote and container ones, when
// the command does nothing but reach that host, or (remote risks only) when the policy already
// approves its kind. A container risk needs the command to be only remote: a local container run
// beside the ssh call is not the trusted host's doing.
HostAllowance host_allowance(const PermissionState& state, const nlohmann::json& detail,
                             bool by_policy) {
  HostAllowance allowance;
  const nlohmann::json* risks = array_member(detail, "risks");
  if (!risks) return allowance;
  const nlohmann::json* waived = array_member(detail, "waived");
  // Waived remote risks count too. Otherwise, turning the remote guardrail off would lose the host
  // allowance for a command that still has a container risk.
  bool remote = std::any_of(risks->begin(), risks->end(), is_remote_risk) ||
                (waived && std::any_of(waived->begin(), waived->end(), is_remote_risk));
  // True for an empty list, so a detail whose risks were all waived can still get a host
  // allowance.
  bool remote_or_container_only =
      std::all_of(risks->begin(), risks->end(), [](const nlohmann::json& risk) {
        return is_string(risk, kRiskRemote) || is_string(risk, kRiskContainer);
      });
  bool container = std::any_of(risks->begin(), risks->end(), [](const nlohmann::json& risk) {
    return is_string(risk, kRiskContainer);
  });
  const nlohmann::json* target = member(detail, "remote");
  const nlohmann::json* host = target ? member(*target, "host") : nullptr;
  if (!remote || !remote_or_container_only || !host || !host->is_string()) return allowance;
  allowance.host = host->get<std::string>();
  const nlohmann::json* only = member(*target, "onlyRemote");
  bool only_remote = only && only->is_boolean() && only->get<bool>();
  bool covered = container ? only_remote : (only_remote || by_policy);
  allowance.approves = covered && state.is_trusted_host(*allowance.host);
  return allowance;
}

void send(const PermissionState& state, std::string name, nlohmann::json payload) {
  if (state.sink()) state.sink()(std::move(name), std::move(payload));
}

// An enum can hold a number that names none of its values, for example after a cast; anything
// outside 0 to 4 is turned into a denial.
PermissionOutcome known_outcome(PermissionOutcome outcome) {
  int code = static_cast<int>(outcome);
  return code >= 0 && code <= 4 ? outcome : PermissionOutcome::deny;
}

}  // namespace

// Text that matches none of the four words exactly, the empty string included, is a denial.
PermissionOutcome permission_outcome_from_answer(std::string_view answer) {
  if (answer == "allow_once") return PermissionOutcome::allow_once;
  if (answer == "allow_session") return PermissionOutcome::allow_session;
  if (answer == "allow_host") return PermissionOutcome::allow_host;
  if (answer == "queued") return PermissionOutcome::queued;
  return PermissionOutcome::deny;
}

PermissionState::PermissionState(std::string session_id, base::EventSink sink,
                                 ApprovalPolicy policy)
    : session_id_(std::move(session_id)), sink_(std::move(sink)), policy_(policy) {}

// Stored completions are told deny and not just dropped, since a caller may be waiting for the
// outcome.
PermissionState::~PermissionState() {
  for (Pending& pending : take_all_pending()) {
    if (pending.done) pending.done(PermissionOutcome::deny);
  }
}

// Returns a copy made under the lock, so the caller works with one consistent policy even if
// set_policy runs meanwhile.
ApprovalPolicy PermissionState::policy() const {
  std::lock_guard lock(policy_mutex_);
  return policy_;
}

void PermissionState::set_policy(ApprovalPolicy policy) {
  std::lock_guard lock(policy_mutex_);
  policy_ = policy;
}

void PermissionState::unlock_path(std::string path) {
  std::lock_guard lock(unlocked_mutex_);
  unlocked_paths_.insert(std::move(path));
}

bool PermissionState::is_unlocked(std::string_view path) const {
  std::lock_guard lock(unlocked_mutex_);
  return unlocked_paths_.find(path) != unlocked_paths_.end();
}

void PermissionState::add_allowed_outside(std::filesystem::path path) {
  std::lock_guard lock(outside_mutex_);
  // Keeps the list free of repeats. Paths are compared by their text, so "a/b" and "a/./b" count
  // as two.
  if (std::find(allowed_outside_.begin(), allowed_outside_.end(), path) == allowed_outside_.end()) {
    allowed_outside_.push_back(std::move(path));
  }
}

std::vector<std::filesystem::path> PermissionState::allowed_outside() const {
  std::lock_guard lock(outside_mutex_);
  return allowed_outside_;
}

void PermissionState::remember_kind(std::string kind) {
  std::lock_guard lock(kinds_mutex_);
  remembered_kinds_.insert(std::move(kind));
}

bool PermissionState::is_remembered_kind(std::string_view kind) const {
  std::lock_guard lock(kinds_mutex_);
  return remembered_kinds_.find(kind) != remembered_kinds_.end();
}

void PermissionState::trust_host(std::string host) {
  std::lock_guard lock(hosts_mutex_);
  trusted_hosts_.insert(std::move(host));
}

bool PermissionState::is_trusted_host(std::string_view host) const {
  std::lock_guard lock(hosts_mutex_);
  return trusted_hosts_.find(host) != trusted_hosts_.end();
}

std::uint64_t PermissionState::add_pending(Pending pending) {
  // The counter is atomic, so threads that add requests at once get different ids without holding
  // the lock.
  std::uint64_t id = next_request_id_.fetch_add(1);
  std::lock_guard lock(pending_mutex_);
  pending_.emplace(id, std::move(pending));
  return id;
}

// Finding and removing happen under one lock, so of two answers to the same request only one gets
// the entry and its completion runs once.
std::optional<PermissionState::Pending> PermissionState::take_pending(std::uint64_t request_id) {
  std::lock_guard lock(pending_mutex_);
  auto found = pending_.find(request_id);
  if (found == pending_.end()) return std::nullopt;
  Pending pending = std::move(found->second);
  pending_.erase(found);
  return pending;
}

std::vector<PermissionState::Pending> PermissionState::take_all_pending() {
  std::map<std::uint64_t, Pending> drained;
  {
    // The swap keeps the lock short, and the entries are moved out afterwards in ascending order
    // of id.
    std::lock_guard lock(pending_mutex_);
    drained.swap(pending_);
  }
  std::vector<Pending> all;
  for (auto& [id, pending] : drained) all.push_back(std::move(pending));
  return all;
}

std::size_t PermissionState::pending_count() const {
  std::lock_guard lock(pending_mutex_);
  return pending_.size();
}

std::shared_ptr<PermissionState> permission_state_new(std::string session_id, base::EventSink sink,
                                                      ApprovalPolicy policy) {
  return std::make_shared<PermissionState>(std::move(session_id), std::move(sink), policy);
}

Guardrails current_guardrails(const PermissionState& state) { return state.policy().guardrails; }

void request_permission(PermissionState& state, std::string_view kind, nlohmann::json detail,
                        PermissionDone done) {
  // Read once, so the approval flags and the guardrails used below come from the same policy.
  ApprovalPolicy policy = state.policy();
  bool automatic = (kind == kKindEdit && policy.auto_approve_edits) ||
                   (kind == kKindExecute && policy.auto_approve_commands);
  waive_risks(policy.guardrails, detail);
  // Looked up only after waive_risks, which may replace the list inside detail.
  const nlohmann::json* risks = array_member(detail, "risks");
  bool risks_remain = risks && !risks->empty();
  bool by_policy = automatic || state.is_remembered_kind(kind);
  HostAllowance allowance;
  if (kind == kKindExecute) allowance = host_allowance(state, detail, by_policy);

  // While risks remain, neither the policy nor a remembered kind is enough and only a trusted host
  // approves. With auto_approve_commands on, a command with a database risk is still asked about,
  // unless ask_database is off and the risk was waived.
  bool approve_now = risks_remain ? allowance.approves : (allowance.approves || by_policy);
  if (approve_now) {
    // detail is moved into the event, so `risks`, which points into it, must not be used from here
    // on.
    send(state, "agent:permission-auto",
         {{"sessionId", state.session_id()}, {"kind", kind}, {"detail", std::move(detail)}});
    if (done) done(PermissionOutcome::allow_once);
    return;
  }
  // Names the host that an allow_host answer would trust. settle_permission relies on the copy in
  // the stored entry, not on this one.
  if (allowance.host && detail.is_object()) detail["hostAllowance"] = *allowance.host;
  // Stored before the event goes out: an answer that came back at once would otherwise find no
  // entry, and the completion would never run.
  std::uint64_t id = state.add_pending(
      PermissionState::Pending{std::string(kind), allowance.host, risks_remain, std::move(done)});
  send(state, "agent:permission",
       {{"sessionId", state.session_id()},
        {"requestId", id},
        {"kind", kind},
        {"detail", std::move(detail)}});
}

// Blocks the calling thread until the request is settled, so it must not run on the thread that
// has to deliver the answer.
PermissionOutcome request_permission_and_wait(PermissionState& state, std::string_view kind,
                                              nlohmann::json detail) {
  // Held through a shared pointer: a PermissionDone must be copyable, a promise is not.
  auto answer = std::make_shared<std::promise<PermissionOutcome>>();
  std::future<PermissionOutcome> waiting = answer->get_future();
  request_permission(state, kind, std::move(detail),
                     [answer](PermissionOutcome outcome) { answer->set_value(outcome); });
  return waiting.get();
}

void settle_permission(PermissionState& state, std::uint64_t request_id,
                       PermissionOutcome outcome) {
  std::optional<PermissionState::Pending> pending = state.take_pending(request_id);
  // An id that is unknown or already settled is ignored.
  if (!pending) return;
  outcome = known_outcome(outcome);
  if (outcome == PermissionOutcome::allow_host) {
    if (pending->host) {
      // Trust is recorded before the completion runs, so a request the completion raises already
      // benefits from it.
      state.trust_host(*pending->host);
    } else {
      outcome = PermissionOutcome::allow_once;  // no single host to trust
    }
  } else if (outcome == PermissionOutcome::allow_session && !pending->risks_remain) {
    // A risky command approved for the session says nothing about the next risky one.
    state.remember_kind(pending->kind);
  }
  // The outcome is passed on as adjusted above: allow_host without a stored host arrives as
  // allow_once, but allow_session arrives unchanged even when remaining risks kept the kind from
  // being remembered.
  if (pending->done) pending->done(outcome);
}

void cancel_pending_permissions(PermissionState& state) {
  for (PermissionState::Pending& pending : state.take_all_pending()) {
    if (pending.done) pending.done(PermissionOutcome::deny);
  }
}

bool is_remote_risk(const nlohmann::json& risk) { return is_string(risk, kRiskRemote); }

}  // namespace qor::agent
