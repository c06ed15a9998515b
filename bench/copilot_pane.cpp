// The Copilot pane's command road against a bare evaluation on the same web view: the round trip
// of copilot_answer_count through the command layer (runtime task, hop to the main thread, one-shot
// answer back), and copilot_response reading a 200 KB answer as Markdown, as the page polls it
// every turn. Runs under a display (xvfb-run); the pages come from a temporary folder.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "copilot/pane_host.h"
#include "copilot/webkit/pane_view.h"
#include "core/app.h"
#include "core/command.h"
#include "core/dispatcher.h"
#include "engine/pane_window.h"

namespace {

using namespace qor::shell;
namespace fs = std::filesystem;

template <class Done>
void spin_until(Done done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// One window with the pane on a page whose last answer is `paragraphs` paragraphs long.
struct Bench {
  explicit Bench(int paragraphs) {
    static bool started = [] { return gtk_init_check(nullptr, nullptr); }();
    if (!started) return;
    folder = fs::temp_directory_path() /
             ("qor-bench-copilot-" + std::to_string(getpid()) + "-" + std::to_string(paragraphs));
    fs::create_directories(folder);
    std::string answer;
    for (int i = 0; i < paragraphs; ++i) {
      answer += "<p>Paragraph " + std::to_string(i) + " with <strong>bold</strong> text and " +
                std::string(160, 'x') + ".</p>";
    }
    std::ofstream(folder / "chat.html")
        << "<html><body><div role='feed' aria-label='Chat conversation'><div role='article'>"
           "<h6>Copilot said:</h6><div data-testid='markdown-reply'>"
        << answer
        << "</div><button data-testid='CopyButtonTestId'>Copy</button></div></div>"
           "<div id='m365-chat-editor-target-element' role='textbox' contenteditable='true' "
           "style='width:300px;height:30px'></div></body></html>";
    frame = std::make_unique<PaneWindow>();
    WebKitPaneOptions options = frame->options;
    options.attach_sources = [] { return qor::copilot::AttachSources{}; };
    options.capture_dir = [] { return std::optional<fs::path>(); };
    pane = std::make_shared<WebKitPane>(std::move(options));
    install_pane_host(app, pane);
    bool opened = false;
    pane->open({{0, 0, 900, 700},
                "file://" + (folder / "chat.html").string(),
                (folder / "profile").string(),
                "",
                {},
                "https"},
               PaneDone([&](auto) { opened = true; }));
    spin_until([&] { return opened; });
    spin_until([&] { return !webkit_web_view_is_loading(pane->view()) && answer_count() == 1; });
  }
  ~Bench() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // One command through the dispatcher, waited for on the main loop.
  std::string command(const std::string& name) {
    // The answer comes on a runtime thread: it wakes the loop this thread spins.
    std::mutex mutex;
    std::optional<std::string> answer;
    Reply reply(name, [&](bool, std::string text) {
      {
        std::lock_guard lock(mutex);
        answer = std::move(text);
      }
      g_main_context_wakeup(nullptr);
    });
    invoke_dispatch(app, name, CallPayload(nlohmann::json::object()), "main", reply);
    spin_until([&] {
      std::lock_guard lock(mutex);
      return answer.has_value();
    });
    std::lock_guard lock(mutex);
    return *answer;
  }
  int answer_count() { return std::stoi(command("copilot_answer_count")); }

  // The same question asked of the web view directly.
  void bare_evaluate(const char* script) {
    bool done = false;
    webkit_web_view_evaluate_javascript(
        pane->view(), script, -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          if (value != nullptr) g_object_unref(value);
          *static_cast<bool*>(data) = true;
        },
        &done);
    spin_until([&] { return done; });
  }

  App app;
  fs::path folder;
  std::unique_ptr<PaneWindow> frame;
  std::shared_ptr<WebKitPane> pane;
};

constexpr const char* kCountExpression =
    "window.__qorCopilot ? window.__qorCopilot.answerCount() : -1";

void BM_BareEvaluate(benchmark::State& state) {
  Bench bench(10);
  if (bench.frame == nullptr) return state.SkipWithError("no display");
  for (auto _ : state) bench.bare_evaluate(kCountExpression);
}
BENCHMARK(BM_BareEvaluate)->Unit(benchmark::kMicrosecond);

void BM_AnswerCountCommand(benchmark::State& state) {
  Bench bench(10);
  if (bench.frame == nullptr) return state.SkipWithError("no display");
  for (auto _ : state) benchmark::DoNotOptimize(bench.command("copilot_answer_count"));
}
BENCHMARK(BM_AnswerCountCommand)->Unit(benchmark::kMicrosecond);

void BM_Response200KB(benchmark::State& state) {
  Bench bench(1100);  // about 200 KB of answer text
  if (bench.frame == nullptr) return state.SkipWithError("no display");
  std::size_t size = 0;
  for (auto _ : state) size = bench.command("copilot_response").size();
  state.counters["answer_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_Response200KB)->Unit(benchmark::kMillisecond);

}  // namespace
