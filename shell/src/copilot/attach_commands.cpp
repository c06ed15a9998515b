// Handing files to the page's upload control, and staging a workspace file as text for it.

#include <nlohmann/json.hpp>

#include "copilot/attach_sources.h"
#include "copilot/pane_channels.h"
#include "copilot/pane_setup.h"
#include "core/app_log.h"
#include "core/command.h"
#include "qor/copilot/file_input_search.h"
#include "qor/copilot/staging.h"

namespace qor::shell {
namespace {

using copilot::DevtoolsReply;
using pane::awaitable;
using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time during a search neither cuts it
// short nor stretches it.
std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Checks every path against the allowed sources before the page is touched, then searches for a
// file input until one turns up or the search time is over. A DevTools call that answers with a
// refusal ends the body with that reply as the command's result.
awaitable<std::string> attach_body(App& app, std::vector<std::string> paths) {
  if (auto refusal = copilot::check_attach_paths(paths, attach_sources(app))) pane::fail(*refusal);
  co_await pane::require_app_page(app);
  Clock::time_point start = Clock::now();
  std::vector<copilot::SelectorMatch> last_pass;
  for (;;) {
    // Holds the matches of the latest pass alone, so the text for a failed search tells how the
    // page looked at the end.
    last_pass.clear();
    DevtoolsReply document = pane::take(
        co_await pane::cdp(app, "DOM.getDocument", std::string(copilot::kDocumentParams)));
    if (!document.ok) co_return copilot::call_result_json(document);
    // The root is asked for again on each pass: node ids belong to one document, and a page that
    // loads anew between passes would leave the old id useless.
    std::int64_t root = pane::take(copilot::document_root(document.text));
    for (std::string_view selector : copilot::kFileInputSelectors) {
      DevtoolsReply found = pane::take(
          co_await pane::cdp(app, "DOM.querySelectorAll", copilot::query_params(root, selector)));
      if (!found.ok) co_return copilot::call_result_json(found);
      copilot::SelectorMatch match = pane::take(copilot::selector_match(selector, found.text));
      last_pass.push_back(match);
      // Selectors are tried in their listed order and the first one with a node wins; the later
      // ones are not asked.
      if (!match.node) continue;
      std::chrono::milliseconds waited = since(start);
      if (waited >= copilot::kSlowInput) {
        app_log("copilot", LogLevel::warn, copilot::slow_input_text(waited, selector));
      }
      DevtoolsReply set = pane::take(co_await pane::cdp(
          app, "DOM.setFileInputFiles", copilot::set_files_params(*match.node, paths)));
      co_return copilot::call_result_json(set);
    }
    // The time is looked at after a whole pass, so at least one full pass runs however slow the
    // page is.
    if (!copilot::search_goes_on(since(start))) break;
    co_await pane::pause(copilot::kSearchPause);
  }
  co_return copilot::call_result_json(
      {copilot::no_file_input_text(since(start), last_pass), false});
}

nlohmann::json copilot_attach(Invocation& call) {
  std::vector<std::string> paths = call.arg<std::vector<std::string>>("paths");
  App& app = call.app();
  // attach_body takes the paths by value, so its coroutine owns a copy and does not lean on this
  // lambda staying alive.
  pane::spawn(call, [&app, paths = std::move(paths)] { return attach_body(app, paths); });
  return nullptr;
}

nlohmann::json copilot_stage_upload(Invocation& call) {
  std::string root = call.arg<std::string>("root");
  std::string rel = call.arg<std::string>("rel");
  // Read before the job is queued: the pool works with the folder that was open when the command
  // came in, even if another is opened meanwhile.
  std::optional<std::filesystem::path> open_workspace = attach_sources(call.app()).workspace;
  call.on_pool_text(
      [open_workspace = std::move(open_workspace), root = std::move(root), rel = std::move(rel)] {
        base::Outcome<copilot::StagedFile> staged =
            copilot::stage_upload(pane::capture_dir(), open_workspace, root, rel);
        if (!staged) throw CommandError(staged.error());
        return copilot::staged_file_json(staged.value());
      });
  return nullptr;
}

}  // namespace

QOR_REGISTER_COMMAND(copilot_attach, copilot_attach);
QOR_REGISTER_COMMAND(copilot_stage_upload, copilot_stage_upload);

}  // namespace qor::shell
