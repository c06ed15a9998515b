/*
 * Builds the main GTK window around one WebKit view and carries traffic between the page and the
 * program. A page call enters through on_bridge_message, goes to the Bridge and is answered by a
 * task on the main loop; an event goes from the emitter to deliver and hand_over, which run it in
 * the page. Calls that may come from other threads are queued with on_main_thread and check the
 * widget pointers when they run. Destroying the window clears those pointers and ends the main
 * loop.
 */
#include "gtk/main_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "context/artifacts_dir.h"
#include "copilot/attach_sources.h"
#include "copilot/webkit/pane_view.h"
#include "core/app_log.h"
#include "core/bridge.h"
#include "core/build_config.h"
#include "core/events.h"
#include "core/memory_return.h"
#include "core/navigation.h"
#include "core/parked_replies.h"
#include "core/render_policy.h"
#include "gtk/app_mark.h"
#include "gtk/bridge_script.h"
#include "gtk/main_thread.h"
#include "gtk/plugins.h"
#include "settings/first_paint.h"

namespace qor::shell::gtk {
namespace {

// Decided once per process: every web view paints the same way, and the choice is logged once.
const RenderChoice& rendering() {
  static const RenderChoice choice = [] {
    RenderChoice made = choose_rendering();
    app_log("startup", LogLevel::info, made.reason);
    return made;
  }();
  return choice;
}

// Takes ownership of a GLib-allocated string and frees it after copying; null gives an empty
// string.
std::string take_string(char* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

// Answers `request` with `body`, which the web view reads as it goes; the body's memory is freed
// (and, for a large one, handed back to the system) once the web view is done with it.
void respond(WebKitURISchemeRequest* request, std::string body, const std::string& content_type,
             const std::string& csp) {
  // Moved to the heap because the GBytes points straight into this string's buffer instead of
  // copying it. The string must stay unchanged until the free function below deletes it.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer p) {
        auto* text = static_cast<std::string*>(p);
        // Read before the delete, since the size is still needed once the text is gone.
        std::size_t size = text->size();
        delete text;
        return_memory_after_reply(size);
      },
      owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  if (!csp.empty()) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    // The response takes over the headers, so they are not released here, unlike the three objects
    // below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only this function's references are dropped. The request keeps the response, which keeps the
  // stream and its bytes, so the body lives until WebKit has finished reading.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view path = webkit_uri_scheme_request_get_path(request) != nullptr
                              ? webkit_uri_scheme_request_get_path(request)
                              : "";
  // Assets and parked answers are served to the main view only, and only as qor://localhost/.
  bool own_page =
      webkit_uri_scheme_request_get_web_view(request) == self->view() && is_page_uri(uri);
  // Stays empty for a request from another view or address and for a parked name that was already
  // taken. Those requests finish with the error below, because a scheme request has to be finished
  // one way or the other.
  std::optional<ServedAsset> served;
  if (own_page && path.starts_with(kParkedReplyPath)) {
    // Never the entry document in its place: a name asked for twice finds nothing.
    if (std::optional<std::string> answer =
            self->parked_replies()->take(path.substr(kParkedReplyPath.size()))) {
      served = ServedAsset{std::move(*answer), "application/json; charset=utf-8"};
    }
  } else if (own_page) {
    served = serve_asset(self->assets(), path);
  }
  if (!served) {
    GError* error = g_error_new(g_quark_from_static_string("qor-assets"), 1, "asset not found: %s",
                                std::string(path).c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  respond(request, std::move(served->bytes), served->content_type,
          self->options().config.content_security_policy);
}

// Every window that names no icon of its own (the main window, its dialogs) shows the mark, at
// the size the desktop asks for.
void set_default_icons() {
  GList* icons = nullptr;
  for (int size : kAppMarkSizes) {
    cairo_surface_t* surface = draw_app_mark(size);
    // The pixbuf is a copy of the pixels, so the surface can be destroyed right after it.
    icons = g_list_append(icons, gdk_pixbuf_get_from_surface(surface, 0, 0, size, size));
    cairo_surface_destroy(surface);
  }
  gtk_window_set_default_icon_list(icons);
  // GTK holds its own references to the icons by now; this drops the list and the ones made here.
  g_list_free_full(icons, g_object_unref);
}

// Turns one page message into a Bridge call and prepares the way back. The answer may come later
// and from another thread, so everything it needs is captured in the sender rather than read from
// this call's arguments.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // A message that is not a string becomes empty text and still goes to the Bridge, which then
  // answers it through the same sender.
  std::string message = jsc_value_is_string(value) ? take_string(jsc_value_to_string(value)) : "";
  const char* current = self->view() != nullptr ? webkit_web_view_get_uri(self->view()) : nullptr;
  // Judged by the address the view shows now, not by anything the message claims. A view without
  // an address does not count as local.
  bool local = current != nullptr && is_own_page_uri(current, self->options().dev_server);
  // Keeps the reply usable after this handler returns. This reference and the one on the context
  // are released in the queued task, so they balance only when the sender runs exactly once.
  webkit_script_message_reply_ref(reply);
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  Reply::Sender sender = [reply, context, parked = self->parked_replies()](bool ok,
                                                                           std::string json) {
    // JavaScript values and the reply belong to the main thread, while a command may answer from a
    // pool thread.
    on_main_thread([reply, context, parked, ok, text = std::move(json)]() mutable {
      // A large answer waits to be fetched (marked "2" with its name); any other goes in the reply
      // with its mark in front, put in place so the text is not copied whole for it.
      if (ok && text.size() >= kLargeReplyBytes) {
        // Only a resolved answer is parked. The page treats mark "2" as a success, so a large
        // failure still travels in the reply itself under mark "0".
        text = "2" + parked->park(std::move(text));
      } else {
        // A resolved {"a":1} leaves as 1{"a":1}, and the page cuts off the first character before
        // parsing the rest.
        text.insert(text.begin(), ok ? '1' : '0');
      }
      JSCValue* answer = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, answer);
      g_object_unref(answer);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
      std::size_t size = text.size();
      // Swapping with an empty string releases the buffer, which clear() would keep. The size is
      // noted first and the memory handed back after.
      std::string().swap(text);
      return_memory_after_reply(size);
    });
  };
  self->bridge().handle(message, "main", local, std::move(sender));
  // TRUE marks the message as handled, so WebKit waits for the reply kept above.
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  // Responses keep WebKit's default handling. The remaining two kinds, a navigation and a new
  // window, both carry a navigation action, which the cast below relies on.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  NavigationVerdict verdict = navigation_verdict(
      uri != nullptr ? uri : "", static_cast<MainWindow*>(data)->options().dev_server);
  // An allowed address may load in this view but may not open a new window. A link to one of our
  // own pages that asks for a new window therefore falls through and is ignored.
  if (verdict == NavigationVerdict::allow &&
      type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    return FALSE;
  }
  // A link the user followed to the web opens in the system browser; nothing else leaves the page.
  if (verdict == NavigationVerdict::open_outside &&
      webkit_navigation_action_is_user_gesture(action)) {
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Gives the automation session the view that already exists instead of making another, so a test
// drives the real page.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<MainWindow*>(data)->view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Scrivlet");
  webkit_application_info_set_version(info, 1, 48, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // The native close is refused: the page decides (the close handshake).
  static_cast<MainWindow*>(data)->app().close.on_close_request();
  // TRUE stops GTK's default handler, which would destroy the window.
  return TRUE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // GTK also sends this event when the window only moves, so the last size is remembered and the
  // page hears of real size changes alone.
  if (event->width != self->last_width || event->height != self->last_height) {
    self->last_width = event->width;
    self->last_height = event->height;
    (void)emit_event("window:resized", {{"width", event->width}, {"height", event->height}});
  }
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  // Clears the pointers before the loop is asked to stop, so a task that still runs finds null
  // instead of a destroyed widget.
  static_cast<MainWindow*>(data)->forget_widgets();
  // Without a running main loop there is nothing to quit, and GTK would complain about the call.
  if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace

MainWindow::MainWindow(App& app, MainWindowOptions options)
    : app_(app),
      options_(std::move(options)),
      assets_(embedded_assets()),
      parked_replies_(std::make_shared<ParkedReplies>()),
      hand_over_cancel_(g_cancellable_new()) {
  bridge_ = std::make_unique<Bridge>(
      app_, options_.bridge_key,
      [this](std::string_view plugin, std::string_view command, const nlohmann::json& args,
             Reply reply) { run_plugin_command(*this, plugin, command, args, std::move(reply)); });
  // Made with the window object, before any page runs, so the commands find it from the start.
  WebKitPaneOptions pane_options;
  // The pane gets functions rather than pointers, because the view and the window do not exist
  // until create() and are gone again after the destroy.
  pane_options.overlay = [this] { return pane_overlay(); };
  pane_options.main_view = [this] { return view_; };
  pane_options.attach_sources = [this] { return attach_sources(app_); };
  pane_options.load_failed = [](const std::string& message) {
    emit_or_log("copilot:load-failed", nlohmann::json{{"message", message}});
  };
  pane_options.capture_dir = [] {
    std::string error;
    return copilot_artifacts_dir(&error);
  };
  pane_ = std::make_shared<WebKitPane>(std::move(pane_options));
}

MainWindow::~MainWindow() {
  // A script still running in the page then ends with the cancelled error, and its callback
  // returns before using this object. Cancelling again after forget_widgets does no harm.
  g_cancellable_cancel(hand_over_cancel_);
  g_object_unref(hand_over_cancel_);
}

namespace {

// What the engine reads as the system's colour preference: GTK's dark variant, asked for or named.
bool system_prefers_dark() {
  GtkSettings* gtk = gtk_settings_get_default();
  // Without GTK settings, as when there is no display, dark is assumed.
  if (gtk == nullptr) return true;
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  // g_object_get returns a copy of the theme name, which is why it is freed below.
  g_object_get(gtk, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme_name, nullptr);
  bool dark = prefer_dark != FALSE;
  if (theme_name != nullptr) {
    gchar* lower = g_ascii_strdown(theme_name, -1);
    // Compared in lower case, so a theme called Adwaita-dark counts as dark even when the
    // preference flag is off.
    dark = dark || std::string_view(lower).find("dark") != std::string_view::npos;
    g_free(lower);
    g_free(theme_name);
  }
  return dark;
}

}  // namespace

void MainWindow::set_first_paint_theme(std::string_view theme) {
  // Has an effect only between create() and the window's destruction.
  if (view_ == nullptr) return;
  PaintColour colour = first_paint_background(theme, system_prefers_dark());
  // GDK takes colour parts from 0 to 1, so 51 out of 255 becomes 0.2; the background is fully
  // opaque.
  GdkRGBA rgba{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, 1.0};
  webkit_web_view_set_background_color(view_, &rgba);
}

// Builds everything in the order it depends on: the web context with its scheme, the bridge script
// and message handler, the view, the window around it and the event emitter. The page is loaded
// after all of these. The shown path has no failure to report and returns nullopt.
std::optional<std::string> MainWindow::create() {
  const WindowConfig& config = options_.config.window;
  std::string cache_dir = options_.website_data_dir + "/cache";
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", options_.website_data_dir.c_str(),
                                      "base-cache-directory", cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Pages from the scheme count as a secure origin, as https pages do, and the next line lets them
  // take part in cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, "qor");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "qor");
  webkit_web_context_register_uri_scheme(context_, "qor", serve_request, this, nullptr);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = bridge_script(options_.bridge_key, options_.anthropic_base_url);
  // Installed in our own page only: a document the view moves to never learns the key.
  const std::string own_page = std::string(kPageOrigin) + "/*";
  // WebKit reads this list up to the null entry, so the null has to stay last.
  const gchar* const allow_list[] = {own_page.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  // Connected before the handler is registered, so no message can arrive unheard. The part after
  // "::" must equal kBridgeHandlerName.
  g_signal_connect(content, "script-message-with-reply-received::qor",
                   G_CALLBACK(on_bridge_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, kBridgeHandlerName, nullptr);

  // These properties can be set only while the view is being constructed, so they are passed here
  // and not through setters.
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                   "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, QOR_BUILD_RELEASE ? FALSE : TRUE);
  if (!rendering().hardware_acceleration) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  set_default_icons();
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(config.width),
                              static_cast<int>(config.height));
  // Only the minimum is set, as the mask GDK_HINT_MIN_SIZE says; the other fields are not read.
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(config.min_width);
  hints.min_height = static_cast<int>(config.min_height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window_),
                          config.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_window_set_decorated(GTK_WINDOW(window_), config.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable ? TRUE : FALSE);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  set_event_emitter(
      [this](std::string_view name, const std::string& json) -> std::optional<std::string> {
        // The name is copied because a string_view may point at text that is gone when the task
        // runs. Events can be emitted from any thread; only the queued task touches the view. The
        // nullopt below means the event was queued, not that the page has seen it.
        on_main_thread([this, name = std::string(name), json] { deliver(name, json); });
        return std::nullopt;
      });
  install_page_log_sink();

  if (options_.dev_server) app_log("startup", LogLevel::info, "page from the development server");
  // Comes after the scheme handler, script and emitter are in place, since the page may use the
  // bridge from its first script on.
  webkit_web_view_load_uri(
      view_, options_.dev_server ? std::string(kDevServerPage).c_str() : "qor://localhost/");
  gtk_widget_show_all(window_);
  return std::nullopt;
}

GtkWidget* MainWindow::pane_overlay() {
  // A second call gets the overlay already made. Before create() and after the destroy the result
  // is null, so a caller must be ready for that.
  if (overlay_ != nullptr || window_ == nullptr || view_ == nullptr) return overlay_;
  // The page moves into an overlay only when the first pane opens, so a window that never shows
  // the pane keeps the plain window-and-view tree (input from automation included).
  overlay_ = gtk_overlay_new();
  // The container may hold the last reference to the view, and removing it would then destroy the
  // page. This extra one carries the view over until the overlay holds its own.
  g_object_ref(view_);
  gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
  g_object_unref(view_);
  gtk_container_add(GTK_CONTAINER(window_), overlay_);
  gtk_widget_show(overlay_);
  return overlay_;
}

void MainWindow::deliver(const std::string& name, const std::string& payload_json) {
  if (view_ == nullptr) return;
  // When push gives no script, the event stays in events_ until the callback of the script now
  // running collects it through delivered().
  if (std::optional<std::string> script = events_.push(name, payload_json)) hand_over(*script);
}

void MainWindow::hand_over(const std::string& script) {
  // Events go into the main page only, never into another web view. The answer comes back once the
  // script has run; the events that arrived meanwhile go next, in one script.
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), -1, nullptr, nullptr, hand_over_cancel_,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        // Any error except cancellation still moves on to the next events, so one failing script
        // does not hold up those behind it.
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value != nullptr) g_object_unref(value);
        // Worked out before the error is freed, as the test below still needs the answer.
        bool gone = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error != nullptr) g_error_free(error);
        // Cancelled only when the window is going away: it must not be touched then.
        if (gone) return;
        auto* self = static_cast<MainWindow*>(data);
        // The window may have been destroyed while the script ran; the remaining events then have
        // no page to go to.
        if (self->view_ == nullptr) return;
        if (std::optional<std::string> next = self->events_.delivered()) self->hand_over(*next);
      },
      this);
}

void MainWindow::forget_widgets() {
  // Stops a pending hand_over before the view is cleared, and removing the emitter below keeps
  // later events from being queued for this window.
  g_cancellable_cancel(hand_over_cancel_);
  window_ = nullptr;
  overlay_ = nullptr;
  view_ = nullptr;
  set_event_emitter(nullptr);
}

void MainWindow::set_title(std::string title) {
  on_main_thread([this, title = std::move(title)] {
    // Checked inside the task and not before queuing, since the window can be destroyed in
    // between. The other queued methods follow the same rule.
    if (window_ != nullptr) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  });
}

void MainWindow::request_attention() {
  on_main_thread([this] {
    if (window_ != nullptr) gtk_window_set_urgency_hint(GTK_WINDOW(window_), TRUE);
  });
}

void MainWindow::raise() {
  on_main_thread([this] {
    if (window_ == nullptr) return;
    GtkWindow* window = GTK_WINDOW(window_);
    // A minimised window is restored and a hidden one shown before it is asked to the front.
    gtk_window_deiconify(window);
    gtk_widget_show(window_);
    gtk_window_present_with_time(window, GDK_CURRENT_TIME);
    // Window managers may refuse the focus to a window that did not get the last input; the
    // urgency hint then points the user at it.
    if (!gtk_window_has_toplevel_focus(window)) gtk_window_set_urgency_hint(window, TRUE);
  });
}

void MainWindow::close_pane(std::string_view label) {
  // The pane is the only part that can be closed by label; other labels are ignored.
  if (label != "copilot" || pane_ == nullptr) return;
  // Nobody waits for this close: the window goes next.
  pane_->close(PaneDone([](std::optional<std::optional<std::string>>) {}));
}

void MainWindow::destroy_main() {
  on_main_thread([this] {
    // Destroys without a delete-event, so the page is not asked. The destroy signal then runs
    // on_destroy, which clears the pointers and ends the main loop.
    if (window_ != nullptr) gtk_widget_destroy(window_);
  });
}

void MainWindow::exit(int code) {
  on_main_thread([this, code] {
    // Stored before the loop is told to quit, so the code can be read as soon as gtk_main returns.
    // The window itself is not destroyed here.
    exit_code_ = code;
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void MainWindow::ask(std::string title, std::string message, std::string accept,
                     std::string decline, std::function<void(bool)> answer) {
  on_main_thread([this, title = std::move(title), message = std::move(message),
                  accept = std::move(accept), decline = std::move(decline),
                  answer = std::move(answer)]() mutable {
    // Without a window the answer is no, given at once, because a caller such as diag_stall_dialog
    // blocks until it gets one.
    if (window_ == nullptr) return answer(false);
    // No parent: the question must be seen even when the window itself is what is stuck.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), decline.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), accept.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // The response can come long after this task ends, so the callback is kept on the heap; the
    // closure's notify deletes it when the handler goes away.
    auto* pending = new std::function<void(bool)>(std::move(answer));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          // Closing the dialog by its frame sends a different response and so counts as declining.
          // The callback runs before the destroy, which disconnects the handler and lets the
          // function be freed.
          auto* done = static_cast<std::function<void(bool)>*>(data);
          (*done)(response == GTK_RESPONSE_ACCEPT);
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        pending,
        [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
        GConnectFlags(0));
    // Shown without a nested loop, so the main loop goes on serving the page while the question is
    // open.
    gtk_widget_show_all(dialog);
  });
}

}  // namespace qor::shell::gtk
