// The DevTools methods the commands use, carried out on WebKit and GTK. Each answers a
// CDP-shaped result; anything else is refused by name. Two of them guard what leaves or lands:
// DOM.setFileInputFiles hands over only files the attach rules allow (checked here again, and once
// more when the page asks), and Browser.setDownloadBehavior only ever points at the capture folder.

#include <cairo.h>

#include <nlohmann/json.hpp>

#include "copilot/webkit/pane_impl.h"
#include "qor/copilot/capture_files.h"
#include "qor/copilot/devtools_methods.h"

namespace qor::shell {
namespace {

using copilot::DevtoolsReply;
using nlohmann::json;

// Node ids live in a script world of their own, so the page can neither see nor change them;
// they are kept per document (a new document starts over), the document itself being 1.
constexpr const char* kNodeWorld = "qor-devtools";
// Yields the current document's table, building a fresh one when none exists or the stored one
// belongs to an earlier document. byId keeps elements reachable from their numbers, and ids lets a
// repeated query find the number already given. The outer parentheses let callers embed the text
// inside a larger script.
constexpr const char* kNodeTable =
    "(globalThis.__qorNodes && globalThis.__qorNodes.doc === document ? globalThis.__qorNodes : "
    "(globalThis.__qorNodes = {doc: document, next: 2, byId: new Map([[1, document]]), "
    "ids: new WeakMap([[document, 1]])}))";

using Finish = std::function<void(std::optional<std::string> value, std::string thrown)>;

// A C callback carries a bare pointer, so finish moves to the heap and the callback below takes it
// back. A null world means the page's own script world; kNodeWorld keeps the node table apart from
// it.
void evaluate_in(WebKitWebView* view, const std::string& script, const char* world, Finish finish) {
  auto* waiting = new Finish(std::move(finish));
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, world, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Finish> finish(static_cast<Finish*>(data));
        std::string thrown;
        // An empty value means the evaluation was abandoned, while a script exception gives the
        // value "null" plus a message in thrown. The callbacks below therefore test value first
        // and thrown second.
        std::optional<std::string> value = evaluation_value(source, result, &thrown);
        (*finish)(std::move(value), std::move(thrown));
      },
      waiting);
}

// Shares the answer between a callback and whoever answers it.
using SharedAnswer = std::shared_ptr<PaneAnswer<DevtoolsReply>>;

// An answer captured directly in a non-mutable lambda would be const, which reply does not accept.
// Through the shared pointer, every copy of the callback reaches the same answer.
SharedAnswer share(PaneAnswer<DevtoolsReply> answer) {
  return std::make_shared<PaneAnswer<DevtoolsReply>>(std::move(answer));
}

// With ok false the text is an error message, with ok true it is the method's JSON result.
void reply(PaneAnswer<DevtoolsReply>& answer, std::string text, bool ok) {
  answer.send(DevtoolsReply{std::move(text), ok});
}

// JSON text doubles as a JavaScript literal, so quotes inside a value cannot end the string early:
// the selector a[title="x"] enters the script as "a[title=\"x\"]".
std::string literal(const json& value) { return value.dump(); }

// Runs in the page's own world, so the expression sees the page's globals. An expression that
// throws still counts as an answered call: the exception travels inside a result with ok true.
void runtime_evaluate(WebKitWebView* view, const json& params, PaneAnswer<DevtoolsReply> answer) {
  // The const operator[] of a json object must not be given a missing key, so contains comes first
  // here and in the other parameter checks.
  if (!params.contains("expression") || !params["expression"].is_string()) {
    return reply(answer, "Runtime.evaluate needs an expression", false);
  }
  SharedAnswer shared = share(std::move(answer));
  evaluate_in(view, params["expression"].get<std::string>(), nullptr,
              [shared](std::optional<std::string> value, std::string thrown) {
                if (!value) return;  // dropped: the pane went away
                if (!thrown.empty()) {
                  return reply(*shared, copilot::evaluate_exception_json(thrown), true);
                }
                reply(*shared, copilot::evaluate_result_json(*value), true);
              });
}

// Tries the named keys, then a single character counted in code points rather than bytes: "é" is
// two bytes but one character and gets a keyval. "F5" and an empty key match neither way and give
// GDK_KEY_VoidSymbol, which the caller refuses.
guint keyval_of(const copilot::KeyEventPlan& plan) {
  static const std::pair<const char*, guint> kNamed[] = {
      {"Enter", GDK_KEY_Return},     {"Delete", GDK_KEY_Delete}, {"Backspace", GDK_KEY_BackSpace},
      {"Tab", GDK_KEY_Tab},          {"Escape", GDK_KEY_Escape}, {"ArrowLeft", GDK_KEY_Left},
      {"ArrowRight", GDK_KEY_Right}, {"ArrowUp", GDK_KEY_Up},    {"ArrowDown", GDK_KEY_Down},
      {"Home", GDK_KEY_Home},        {"End", GDK_KEY_End}};
  for (const auto& [name, keyval] : kNamed) {
    if (plan.key == name) return keyval;
  }
  if (g_utf8_strlen(plan.key.c_str(), -1) == 1)
    return gdk_unicode_to_keyval(g_utf8_get_char(plan.key.c_str()));
  return GDK_KEY_VoidSymbol;
}

// A press or release delivered to the pane's view as the keyboard would: the page sees a trusted
// key event.
void send_key(WebKitWebView* view, const copilot::KeyEventPlan& plan, guint keyval) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view));
  if (window == nullptr) return;
  GdkEvent* event =
      gdk_event_new(plan.action == copilot::KeyAction::press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
  // gdk_event_free releases the event's window, so the event needs a reference of its own; without
  // it the view's window would lose one with every key.
  event->key.window = GDK_WINDOW(g_object_ref(window));
  event->key.send_event = FALSE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  // Control is the one modifier carried over. The keyval itself already tells "A" from "a".
  event->key.state = plan.control ? GDK_CONTROL_MASK : 0;
  GdkDisplay* display = gdk_window_get_display(window);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  // Looks up a physical key that produces the keyval and takes the first match. When the layout
  // has none, the keycode stays 0 and the keyval alone identifies the key.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                        &count) &&
      count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  if (seat != nullptr) gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  // Delivers straight to the view, without the window's usual routing to the focused widget. The
  // call is synchronous, so the event can be freed right after it.
  gtk_widget_event(GTK_WIDGET(view), event);
  gdk_event_free(event);
}

// Takes the raw parameter text because plan_key_event does its own parsing. A plan with editing
// commands sends no key, a press or release sends one event, and an action of none is simply
// acknowledged.
void dispatch_key_event(WebKitWebView* view, const std::string& params,
                        PaneAnswer<DevtoolsReply> answer) {
  std::string error;
  std::optional<copilot::KeyEventPlan> plan = copilot::plan_key_event(params, &error);
  if (!plan) return reply(answer, error, false);
  if (!plan->commands.empty()) {
    // The editing command stands in for the key's own effect.
    for (const std::string& command : plan->commands) {
      if (command == "selectAll")
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
    }
  } else if (plan->action != copilot::KeyAction::none) {
    guint keyval = keyval_of(*plan);
    if (keyval == GDK_KEY_VoidSymbol) return reply(answer, "unknown key: " + plan->key, false);
    send_key(view, *plan, keyval);
  }
  reply(answer, "{}", true);
}

// In a fresh document, querying "input" from node 1 with two matches numbers them 2 and 3 and
// leaves next at 4; the same query again answers 2 and 3. Numbering restarts with each document,
// so ids must be fetched anew after a navigation.
void query_selector_all(WebKitWebView* view, const json& params, PaneAnswer<DevtoolsReply> answer) {
  if (!params.contains("nodeId") || !params["nodeId"].is_number_integer() ||
      !params.contains("selector") || !params["selector"].is_string()) {
    return reply(answer, "DOM.querySelectorAll needs a nodeId and a selector", false);
  }
  std::string script = "(() => { const t = " + std::string(kNodeTable) +
                       "; const from = t.byId.get(" + literal(params["nodeId"]) +
                       "); if (!from || !from.isConnected) return null; return Array.from("
                       "from.querySelectorAll(" +
                       literal(params["selector"]) +
                       "), (el) => { let id = t.ids.get(el); if (!id) { id = t.next++; "
                       "t.ids.set(el, id); t.byId.set(id, el); } return id; }); })()";
  SharedAnswer shared = share(std::move(answer));
  evaluate_in(view, script, kNodeWorld,
              [shared](std::optional<std::string> value, std::string thrown) {
                if (!value) return;
                if (!thrown.empty())
                  return reply(*shared, "DOM.querySelectorAll: " + thrown, false);
                // Parsing without exceptions turns bad text into a value that is no array. The
                // script's null, for an unknown or detached node, takes the same path, while no
                // matches give an empty array and a normal result.
                json ids = json::parse(*value, nullptr, false);
                if (!ids.is_array())
                  return reply(*shared, "Could not find node with given id", false);
                reply(*shared, copilot::query_result_json(ids.get<std::vector<long long>>()), true);
              });
}

void get_document(WebKitWebView* view, PaneAnswer<DevtoolsReply> answer) {
  SharedAnswer shared = share(std::move(answer));
  // The comma runs the table expression for its effect and makes 1 the script's value, so the
  // table itself is never converted to JSON.
  evaluate_in(view, std::string(kNodeTable) + ", 1", kNodeWorld,
              [shared](std::optional<std::string> value, std::string thrown) {
                if (!value) return;
                if (!thrown.empty()) return reply(*shared, "DOM.getDocument: " + thrown, false);
                reply(*shared, copilot::document_result_json(1), true);
              });
}

// Parks the paths and the answer in pending_files, then clicks the input. The click makes WebKit
// ask for files, and answer_file_chooser completes the call. A failed click, the timeout or the
// view's end can also finish it, and whichever comes first empties the slot.
void set_file_input_files(WebKitPane::Impl& pane, const json& params,
                          PaneAnswer<DevtoolsReply> answer) {
  if (!params.contains("nodeId") || !params["nodeId"].is_number_integer() ||
      !params.contains("files") || !params["files"].is_array()) {
    return reply(answer, "DOM.setFileInputFiles needs a nodeId and files", false);
  }
  std::vector<std::string> files;
  for (const json& file : params["files"]) {
    if (!file.is_string()) return reply(answer, "DOM.setFileInputFiles files must be texts", false);
    files.push_back(file.get<std::string>());
  }
  // Whoever calls the method, only files the attach rules allow ever reach the page.
  if (auto refusal = copilot::check_attach_paths(files, pane.options.attach_sources())) {
    return reply(answer, *refusal, false);
  }
  // A chooser request does not say which call caused it, so one hand-over may wait at a time; the
  // earlier one keeps its place.
  if (pane.pending_files) return reply(answer, "another file hand-over is still waiting", false);
  // The slot must be filled before the click, since the page's request may arrive before the
  // script's own result does.
  pane.pending_files = std::make_unique<PendingFiles>(PendingFiles{files, std::move(answer), 0});
  pane.pending_files->timeout = g_timeout_add(
      static_cast<guint>(pane.options.chooser_limit.count()),
      [](gpointer data) -> gboolean {
        auto* impl = static_cast<WebKitPane::Impl*>(data);
        if (impl->pending_files) {
          // Returning G_SOURCE_REMOVE already ends this timer, so its id is cleared before
          // anything else could try to remove it.
          impl->pending_files->timeout = 0;
          reply(impl->pending_files->answer, "the page did not ask for files within 5s", false);
          impl->pending_files.reset();
        }
        return G_SOURCE_REMOVE;
      },
      &pane);
  std::string script =
      "(() => { const t = " + std::string(kNodeTable) + "; const el = t.byId.get(" +
      literal(params["nodeId"]) +
      "); if (!el || el.localName !== 'input' || el.type !== 'file') return 'no-input'; "
      "el.click(); return 'clicked'; })()";
  WebKitPane::Impl* impl = &pane;
  evaluate_in(pane.view, script, kNodeWorld,
              [impl](std::optional<std::string> value, std::string thrown) {
                // An empty slot means the chooser or the timer has already answered. Without a
                // value the call stays parked, for the timer or forget_view to end.
                if (!impl->pending_files || !value) return;
                // The value is JSON text, so the word clicked arrives with its quotes. On success
                // nothing is sent yet: the page still has to ask for the files.
                if (!thrown.empty() || *value != "\"clicked\"") {
                  // A timer left running could fire during a later hand-over and fail that one
                  // instead.
                  g_source_remove(impl->pending_files->timeout);
                  reply(impl->pending_files->answer,
                        thrown.empty() ? "Node is not a file input element"
                                       : "DOM.setFileInputFiles: " + thrown,
                        false);
                  impl->pending_files.reset();
                }
              });
}

// Captures the visible part of the page, not its full length. The answer waits on the heap until
// the snapshot callback takes ownership of it.
void capture_screenshot(WebKitWebView* view, PaneAnswer<DevtoolsReply> answer) {
  auto* waiting = new PaneAnswer<DevtoolsReply>(std::move(answer));
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PaneAnswer<DevtoolsReply>> answer(
            static_cast<PaneAnswer<DevtoolsReply>*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (surface == nullptr) {
          std::string why = error != nullptr ? error->message : "no snapshot";
          if (error != nullptr) g_error_free(error);
          return reply(*answer, "Page.captureScreenshot: " + why, false);
        }
        std::string png;
        // Cairo hands over the PNG in pieces, appended here in order. The writing finishes before
        // the call returns, so pointing at the local string works.
        cairo_surface_write_to_png_stream(
            surface,
            [](void* closure, const unsigned char* bytes, unsigned int length) {
              static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes),
                                                         length);
              return CAIRO_STATUS_SUCCESS;
            },
            &png);
        cairo_surface_destroy(surface);
        reply(*answer, copilot::screenshot_result_json(png), true);
      },
      waiting);
}

// Checks the request and stores nothing; the download handler of the web context picks the
// destination itself. A call without downloadPath is accepted as long as a capture folder is
// known.
void set_download_behavior(WebKitPane::Impl& pane, const json& params,
                           PaneAnswer<DevtoolsReply> answer) {
  std::optional<std::filesystem::path> dir = pane.options.capture_dir();
  if (!dir) return reply(answer, "unknown path", false);
  // Downloads land in the capture folder and nowhere else, whatever a caller asks for.
  if (params.contains("downloadPath") &&
      (!params["downloadPath"].is_string() ||
       !copilot::lies_in_capture_dir(*dir, params["downloadPath"].get<std::string>()))) {
    return reply(answer, "downloads may only go into the capture folder", false);
  }
  reply(answer, "{}", true);
}

}  // namespace

// Expects a live view, which WebKitPane::devtools has checked, and runs on the main thread.
// Methods that finish at once reply here; the others take the answer with them and send it from a
// later callback.
void run_devtools_method(WebKitPane::Impl& pane, const std::string& method,
                         const std::string& params, PaneAnswer<DevtoolsReply> answer) {
  if (!copilot::is_supported_devtools_method(method)) {
    return reply(answer, copilot::unsupported_devtools_method_text(method), false);
  }
  WebKitWebView* view = pane.view;
  // Malformed or empty text parses to a value that is no object, so it is refused just like "[1]".
  // A method without parameters still needs "{}".
  json parsed = json::parse(params, nullptr, false);
  if (!parsed.is_object())
    return reply(answer, method + " takes a JSON object of parameters", false);
  if (method == "Runtime.evaluate") return runtime_evaluate(view, parsed, std::move(answer));
  if (method == "Input.insertText") {
    if (!parsed.contains("text") || !parsed["text"].is_string()) {
      return reply(answer, "Input.insertText needs a text", false);
    }
    webkit_web_view_execute_editing_command_with_argument(
        view, "InsertText", parsed["text"].get<std::string>().c_str());
    return reply(answer, "{}", true);
  }
  if (method == "Input.dispatchKeyEvent")
    return dispatch_key_event(view, params, std::move(answer));
  if (method == "Emulation.setFocusEmulationEnabled") {
    // Real keyboard focus stands in for the emulation, whatever the parameters say.
    gtk_widget_grab_focus(GTK_WIDGET(view));
    return reply(answer, "{}", true);
  }
  if (method == "DOM.getDocument") return get_document(view, std::move(answer));
  if (method == "DOM.querySelectorAll") return query_selector_all(view, parsed, std::move(answer));
  if (method == "DOM.setFileInputFiles")
    return set_file_input_files(pane, parsed, std::move(answer));
  if (method == "Browser.setDownloadBehavior")
    return set_download_behavior(pane, parsed, std::move(answer));
  if (method == "Page.captureScreenshot") return capture_screenshot(view, std::move(answer));
  // Reached when the list of supported methods names one that has no branch above, so that the
  // caller still gets a reply.
  reply(answer, copilot::unsupported_devtools_method_text(method), false);
}

// True means the request has been settled here, by selecting files or cancelling it.
bool answer_file_chooser(WebKitPane::Impl& pane, WebKitFileChooserRequest* request) {
  if (!pane.pending_files) return false;  // the user's own click: their own dialog
  // Emptying the slot first means that neither the timer nor the click's callback finds anything
  // left to answer.
  std::unique_ptr<PendingFiles> pending = std::move(pane.pending_files);
  if (pending->timeout != 0) g_source_remove(pending->timeout);
  // Checked again now: the files may have changed while the page took its time.
  if (auto refusal = copilot::check_attach_paths(pending->paths, pane.options.attach_sources())) {
    webkit_file_chooser_request_cancel(request);
    reply(pending->answer, *refusal, false);
    return true;
  }
  // The array borrows its characters from pending->paths, which must stay alive and unchanged
  // until the select call returns. WebKit finds the end of the list by the closing null.
  std::vector<const gchar*> names;
  for (const std::string& path : pending->paths) names.push_back(path.c_str());
  names.push_back(nullptr);
  webkit_file_chooser_request_select_files(request, names.data());
  reply(pending->answer, "{}", true);
  return true;
}

}  // namespace qor::shell
