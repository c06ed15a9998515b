#pragma once

// Permission requests: every file edit and shell command an agent asks for is either approved at
// once or put to the user in the page, and the answer may leave something behind for the rest of
// the session (an allowed kind, a trusted host). PermissionState also keeps the session's sandbox
// lists (unlocked secret paths, places allowed outside the root).
//
// Thread safety: every member of PermissionState may be called from any thread. Each field has
// its own lock, no two are held together, and no lock is held while a completion or the event sink
// runs.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qor/agent/guardrails.h"
#include "qor/base/event_sink.h"

namespace qor::agent {

inline constexpr std::string_view kKindEdit = "edit";        // a file change
inline constexpr std::string_view kKindExecute = "execute";  // a shell command, run or start

// A session's approval policy, replaced whole when the page changes it.
struct ApprovalPolicy {
  bool auto_approve_edits = false;
  bool auto_approve_commands = false;
  bool backup_edits = true;  // read by the edit tool
  Guardrails guardrails;
};

// The result of a request; also the codes the page's answers map to. 0 to 2 are approvals.
enum class PermissionOutcome : int {
  allow_once = 0,     // also the result of an automatic approval
  allow_session = 1,  // the kind is remembered for the session (when no risk remained)
  allow_host = 2,     // the command's single remote host is trusted for the session
  deny = 3,           // also the result of a cancelled or abandoned request
  queued = 4,         // the user put the change into the page's review queue
};

// The page's answer string as an outcome: "allow_once", "allow_session", "allow_host", "queued";
// every other string denies.
PermissionOutcome permission_outcome_from_answer(std::string_view answer);

// Called once with the outcome of a request, on the thread that settles it: at once for an
// automatic approval, else the thread that answers or cancels.
using PermissionDone = std::function<void(PermissionOutcome)>;

class PermissionState {
 public:
  PermissionState(std::string session_id, base::EventSink sink, ApprovalPolicy policy);
  // Answers every request still pending with deny, so no waiter outlives the session unanswered.
  ~PermissionState();
  PermissionState(const PermissionState&) = delete;
  PermissionState& operator=(const PermissionState&) = delete;

  const std::string& session_id() const { return session_id_; }
  const base::EventSink& sink() const { return sink_; }

  ApprovalPolicy policy() const;
  void set_policy(ApprovalPolicy policy);

  // Unlocked secret paths: exact texts, as the refusal showed them.
  void unlock_path(std::string path);
  bool is_unlocked(std::string_view path) const;

  // Places allowed outside the root, in the order added; a path with the same components as a
  // listed one is not added again.
  void add_allowed_outside(std::filesystem::path path);
  std::vector<std::filesystem::path> allowed_outside() const;

  void remember_kind(std::string kind);
  bool is_remembered_kind(std::string_view kind) const;

  void trust_host(std::string host);
  bool is_trusted_host(std::string_view host) const;

  // The pending table (see request_permission, settle_permission, cancel_pending_permissions).
  struct Pending {
    std::string kind;
    std::optional<std::string> host;  // the single host a host allowance would trust
    bool risks_remain = false;
    PermissionDone done;
  };
  std::uint64_t add_pending(Pending pending);
  std::optional<Pending> take_pending(std::uint64_t request_id);
  std::vector<Pending> take_all_pending();
  std::size_t pending_count() const;

 private:
  const std::string session_id_;
  const base::EventSink sink_;

  mutable std::mutex policy_mutex_;
  ApprovalPolicy policy_;
  mutable std::mutex kinds_mutex_;
  std::set<std::string, std::less<>> remembered_kinds_;
  mutable std::mutex hosts_mutex_;
  std::set<std::string, std::less<>> trusted_hosts_;
  mutable std::mutex unlocked_mutex_;
  std::set<std::string, std::less<>> unlocked_paths_;
  mutable std::mutex outside_mutex_;
  std::vector<std::filesystem::path> allowed_outside_;
  mutable std::mutex pending_mutex_;
  std::map<std::uint64_t, Pending> pending_;
  std::atomic<std::uint64_t> next_request_id_{1};
};

// A new state: every set, list and table empty, the first request id 1.
std::shared_ptr<PermissionState> permission_state_new(std::string session_id, base::EventSink sink,
                                                      ApprovalPolicy policy);

// A copy of the session's current guardrail flags.
Guardrails current_guardrails(const PermissionState& state);

// Decides one request of `kind` ("edit" or "execute") with the caller's `detail` (for execute the
// object of classify_command_risks). Risks whose guardrail is off move to detail.waived. When the
// policy, a remembered kind or a trusted host approves, sends "agent:permission-auto" {sessionId,
// kind, detail} and calls `done` with allow_once before returning. Otherwise sends
// "agent:permission" {sessionId, requestId, kind, detail} and calls `done` when the request is
// settled or cancelled. Never fails.
void request_permission(PermissionState& state, std::string_view kind, nlohmann::json detail,
                        PermissionDone done);

// request_permission, waiting on the calling thread until the request is decided. For a thread of
// its own only: it waits as long as the user leaves the prompt open.
PermissionOutcome request_permission_and_wait(PermissionState& state, std::string_view kind,
                                              nlohmann::json detail);

// Settles the pending request `request_id` with the page's outcome; an unknown or already settled
// id is ignored.
void settle_permission(PermissionState& state, std::uint64_t request_id, PermissionOutcome outcome);

// Answers every pending request with deny and empties the table (the session is ending).
void cancel_pending_permissions(PermissionState& state);

// True when `risk` is the JSON string "reaches another machine".
bool is_remote_risk(const nlohmann::json& risk);

}  // namespace qor::agent
