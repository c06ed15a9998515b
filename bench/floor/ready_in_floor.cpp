// The floor the workbench's start-up is measured against: one GTK window with one web view
// showing a one-div page from a custom scheme, painting the way the workbench does on this
// machine. Prints "floor ready" on standard error at the page's second animation frame.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "core/app_config.h"
#include "core/render_policy.h"

namespace {

constexpr char kPage[] =
    "<!doctype html><html><body><div>floor</div><script>"
    "requestAnimationFrame(() => requestAnimationFrame(() =>"
    " window.webkit.messageHandlers.floor.postMessage('ready')));"
    "</script></body></html>";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

void on_ready(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  std::fprintf(stderr, "floor ready\n");
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_ready), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "floor");
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  if (!qor::shell::choose_rendering().hardware_acceleration) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The workbench's own default size: a bigger window paints more pixels in both processes and
  // holds bigger buffers, which is no cost of ours.
  const qor::shell::WindowConfig size;
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(size.width),
                              static_cast<int>(size.height));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "floor://page/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
