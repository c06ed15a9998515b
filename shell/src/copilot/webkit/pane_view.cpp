/*
 * Runs the Copilot pane, a WebKit view laid over the main window, by carrying GTK and WebKit work
 * to the main context. Those tasks hold a shared pointer to the pane, so it must be owned by one,
 * and they report through the answer passed in. Opening builds the view and connects its signals
 * before the first load; the view's destroy signal leads to forget_view however the view ends, so
 * later tasks test for a null view. Bounds exist twice: one copy for layout on the main thread,
 * one behind a mutex for callers elsewhere.
 */
#include "copilot/webkit/pane_view.h"

#include "copilot/webkit/pane_impl.h"
#include "qor/copilot/download_log.h"
#include "qor/copilot/pane_address.h"

namespace qor::shell {

// GLib runs the task at once when the caller already owns the main context, and queues it
// otherwise. A caller must therefore not hold a lock the task takes, such as bounds_mutex_.
void on_pane_thread(std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Ends the source after one run; the destroy callback then frees the task and what it
        // captured.
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

// Where the overlay puts the pane: exactly the bounds asked for (x may be far off-screen, where
// a parked pane stays alive), never less than one pixel.
gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* where, gpointer data) {
  auto* pane = static_cast<WebKitPane::Impl*>(data);
  // The overlay asks about every child it places, and FALSE leaves the others to GTK. After a
  // close the view is null and matches no child, so this handler can stay connected.
  if (child != GTK_WIDGET(pane->view)) return FALSE;
  where->x = static_cast<int>(pane->bounds.x);
  where->y = static_cast<int>(pane->bounds.y);
  where->width = std::max(1, static_cast<int>(pane->bounds.width));
  where->height = std::max(1, static_cast<int>(pane->bounds.height));
  return TRUE;
}

// TRUE tells WebKit the request is handled; FALSE lets it show its own dialog.
gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  return answer_file_chooser(*static_cast<WebKitPane::Impl*>(data), request) ? TRUE : FALSE;
}

// Every navigation of the pane's documents, a page's own links and scripts and every redirect
// included, goes only where the pane may be: a page that moved the pane elsewhere would have the
// bridge installed there and be handed what is typed and attached. The engine offers no test for
// the main frame here, so frames are held to the same hosts. New windows are never opened.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  // A response decision is a different type without a navigation action, so it must leave before
  // the cast below.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* pane = static_cast<WebKitPane::Impl*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A new-window request also carries an action, but fails the type test and is ignored whatever
  // its address. A missing address is tested as empty text.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      copilot::pane_may_show(pane->hosts, uri != nullptr ? uri : "")) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A document that could not load is reported instead of drawn: the engine's error page would sit
// over the window wherever the pane is placed. Navigations the policy above refused, and loads
// cut short by the next one, are no failure of the page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  if (error == nullptr ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return FALSE;
  }
  auto* pane = static_cast<WebKitPane::Impl*>(data);
  // The callback is optional; returning TRUE keeps the engine's error page away whether or not it
  // is set.
  if (pane->options.load_failed) pane->options.load_failed(error->message);
  return TRUE;
}

// Runs for close() and equally when GTK destroys the view along with its window.
void on_view_destroyed(GtkWidget*, gpointer data) {
  static_cast<WebKitPane::Impl*>(data)->forget_view();
}

}  // namespace

// Puts the pane back into its closed state, after which open can build a new view. The Impl itself
// lives on, with its options and last bounds.
void WebKitPane::Impl::forget_view() {
  view = nullptr;
  open->store(false);
  // A closed pane captures nothing: the next pane's downloads are the user's until it is armed.
  copilot::download_log().disarm();
  // A hand-over still waiting for the page is answered "went away" by dropping it.
  if (pending_files) {
    // The timer holds a plain pointer to this Impl, so it must not outlast the hand-over it was
    // set for.
    if (pending_files->timeout != 0) g_source_remove(pending_files->timeout);
    pending_files.reset();
  }
}

WebKitPane::WebKitPane(WebKitPaneOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  // Impl writes the pane's own atomic flag through this pointer, which holds because the pane owns
  // its Impl.
  impl_->open = &open_;
}

// Defaulted here because unique_ptr needs the complete Impl to delete it.
WebKitPane::~WebKitPane() = default;

WebKitWebView* WebKitPane::view() const { return impl_->view; }

// Answers straight away on the calling thread, hence the atomic flag and the mutex. A closed pane
// gives nothing even though bounds_ still holds its last place.
std::optional<PaneBounds> WebKitPane::placed() const {
  if (!open_.load()) return std::nullopt;
  std::lock_guard lock(bounds_mutex_);
  return bounds_;
}

void WebKitPane::remember_bounds(PaneBounds bounds) {
  std::lock_guard lock(bounds_mutex_);
  bounds_ = bounds;
}

// With a view already present, opening again just moves it: the start address, profile and hosts
// of the new request are not applied.
void WebKitPane::open(PaneOpening opening, PaneDone done) {
  auto self = shared_from_this();
  on_pane_thread([self, opening = std::move(opening), done = std::move(done)]() mutable {
    Impl& pane = *self->impl_;
    GtkWidget* overlay = pane.options.overlay ? pane.options.overlay() : nullptr;
    if (overlay == nullptr) return done.send("no main window to dock the Copilot pane in");
    self->remember_bounds(opening.bounds);
    if (pane.view != nullptr) {
      pane.bounds = opening.bounds;
      // A resize makes the overlay ask for the child's position again, which is when
      // on_child_position reads the new bounds.
      gtk_widget_queue_resize(overlay);
      return done.send(std::nullopt);
    }
    WebKitWebContext* context = pane_web_context(opening.profile_dir, pane.options.capture_dir);
    // The bridge is the pane's only script: no command bridge, no qor scheme, no events.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The hosts must be set before the bridge text is built from them and before the first load,
    // which on_decide_policy checks against them.
    pane.hosts.start = opening.start_address;
    pane.hosts.scheme = opening.app_scheme;
    pane.hosts.host = opening.app_host;
    pane.hosts.signin_hosts = opening.signin_hosts;
    std::string script = copilot::bridge_with_hosts(copilot_bridge_source(), pane.hosts);
    // Injected at document start, the bridge runs ahead of the page's own scripts, and in the top
    // frame alone.
    WebKitUserScript* bridge =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    // Both properties can be set only at construction, so the context and the script manager have
    // to be ready by now.
    pane.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(pane.view);
    webkit_settings_set_user_agent(settings, std::string(copilot::kCopilotUserAgent).c_str());
    g_signal_connect(pane.view, "decide-policy", G_CALLBACK(on_decide_policy), &pane);
    g_signal_connect(pane.view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), &pane);
    g_signal_connect(pane.view, "load-failed", G_CALLBACK(on_load_failed), &pane);
    g_signal_connect(pane.view, "destroy", G_CALLBACK(on_view_destroyed), &pane);
    pane.bounds = opening.bounds;
    // The overlay outlives a closed view, so a mark on it prevents a second placement handler when
    // the pane is opened again.
    if (!g_object_get_data(G_OBJECT(overlay), "qor-pane-placement")) {
      g_signal_connect(overlay, "get-child-position", G_CALLBACK(on_child_position), &pane);
      g_object_set_data(G_OBJECT(overlay), "qor-pane-placement", &pane);
    }
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), GTK_WIDGET(pane.view));
    gtk_widget_show(GTK_WIDGET(pane.view));
    pane.open->store(true);
    // Loading continues after this call. The success sent next says the view exists, not that the
    // page arrived; a failed load is reported through load_failed.
    webkit_web_view_load_uri(pane.view, opening.start_address.c_str());
    done.send(std::nullopt);
  });
}

void WebKitPane::place(PaneBounds bounds, PaneDone done) {
  auto self = shared_from_this();
  on_pane_thread([self, bounds, done = std::move(done)]() mutable {
    Impl& pane = *self->impl_;
    pane.bounds = bounds;
    self->remember_bounds(bounds);
    // The parent is the overlay, which does the placing, so the resize is queued there. Without a
    // view the bounds are just stored.
    if (pane.view != nullptr) gtk_widget_queue_resize(gtk_widget_get_parent(GTK_WIDGET(pane.view)));
    done.send(std::nullopt);
  });
}

void WebKitPane::close(PaneDone done) {
  auto self = shared_from_this();
  on_pane_thread([self, done = std::move(done)]() mutable {
    // Destroying the view emits its destroy signal during the call, so forget_view has run before
    // done is sent. Closing a closed pane succeeds too.
    if (self->impl_->view != nullptr) gtk_widget_destroy(GTK_WIDGET(self->impl_->view));
    done.send(std::nullopt);
  });
}

void WebKitPane::navigate(std::string address, PaneDone done) {
  auto self = shared_from_this();
  on_pane_thread([self, address = std::move(address), done = std::move(done)]() mutable {
    if (self->impl_->view == nullptr) return done.send("the Copilot pane is not open");
    // Success means the load was started; on_decide_policy still rules on the address.
    webkit_web_view_load_uri(self->impl_->view, address.c_str());
    done.send(std::nullopt);
  });
}

std::optional<std::string> evaluation_value(GObject* view, GAsyncResult* result,
                                            std::string* thrown) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    // The error's domain separates a script that threw from an evaluation that was cut short. The
    // first returns "null" with the message in thrown, the second returns nothing.
    bool script = error != nullptr && error->domain == WEBKIT_JAVASCRIPT_ERROR;
    if (script) *thrown = error->message;
    if (error != nullptr) g_error_free(error);
    if (!script) return std::nullopt;
    return "null";
  }
  // Values without a JSON form, such as undefined, give a null pointer and become the text "null".
  // Strings keep their quotes.
  char* json = jsc_value_to_json(value, 0);
  std::string text = json != nullptr ? json : "null";
  g_free(json);
  g_object_unref(value);
  return text;
}

void WebKitPane::evaluate(std::string script, PaneAnswer<std::string> answer) {
  auto self = shared_from_this();
  on_pane_thread([self, script = std::move(script), answer = std::move(answer)]() mutable {
    if (self->impl_->view == nullptr) return;  // dropped: the pane went away
    auto* waiting = new PaneAnswer<std::string>(std::move(answer));
    webkit_web_view_evaluate_javascript(
        self->impl_->view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<PaneAnswer<std::string>> answer(
              static_cast<PaneAnswer<std::string>*>(data));
          std::string thrown;
          // A script that throws answers "null" here and its message is dropped; an abandoned
          // evaluation sends nothing.
          if (std::optional<std::string> value = evaluation_value(view, result, &thrown)) {
            answer->send(std::move(*value));
          }
        },
        waiting);
  });
}

void WebKitPane::devtools(std::string method, std::string params,
                          PaneAnswer<copilot::DevtoolsReply> answer) {
  auto self = shared_from_this();
  on_pane_thread([self, method = std::move(method), params = std::move(params),
                  answer = std::move(answer)]() mutable {
    // This one check lets the DevTools methods use pane.view without testing it again.
    if (self->impl_->view == nullptr) return;
    run_devtools_method(*self->impl_, method, params, std::move(answer));
  });
}

void WebKitPane::current_address(PaneAnswer<std::string> answer) {
  auto self = shared_from_this();
  on_pane_thread([self, answer = std::move(answer)]() mutable {
    WebKitWebView* view = self->impl_->view;
    const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    // A closed pane and a view that has loaded nothing both answer with empty text.
    answer.send(uri != nullptr ? uri : "");
  });
}

void WebKitPane::main_has_focus(PaneAnswer<bool> answer) {
  auto self = shared_from_this();
  on_pane_thread([self, answer = std::move(answer)]() mutable {
    WebKitWebView* main =
        self->impl_->options.main_view ? self->impl_->options.main_view() : nullptr;
    GtkWidget* top = main != nullptr ? gtk_widget_get_toplevel(GTK_WIDGET(main)) : nullptr;
    // Asks about the window rather than the view, so focus inside the pane counts as well. The
    // toplevel of an unattached widget need not be a window, hence the type check.
    answer.send(top != nullptr && GTK_IS_WINDOW(top) &&
                gtk_window_has_toplevel_focus(GTK_WINDOW(top)));
  });
}

void WebKitPane::focus_main_view(PaneAnswer<bool> answer) {
  auto self = shared_from_this();
  on_pane_thread([self, answer = std::move(answer)]() mutable {
    WebKitWebView* main =
        self->impl_->options.main_view ? self->impl_->options.main_view() : nullptr;
    if (main == nullptr) return answer.send(false);
    gtk_widget_grab_focus(GTK_WIDGET(main));
    // Reports what happened rather than what was asked: the view has focus only if its window is
    // the active one.
    answer.send(gtk_widget_has_focus(GTK_WIDGET(main)) != FALSE);
  });
}

}  // namespace qor::shell
