#pragma once

// A window for the pane without the program around it: an overlay over an empty page, and the
// pane's options pointed at it. Shared by the engine tests and the pane benchmark.

#include <gtk/gtk.h>

#include "copilot/webkit/pane_view.h"

namespace qor::shell {

struct PaneWindow {
  PaneWindow() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 800);
    overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), gtk_label_new(""));
    gtk_container_add(GTK_CONTAINER(window), overlay);
    gtk_widget_show_all(window);
    options.overlay = [this] { return overlay; };
    options.main_view = [] { return nullptr; };
  }
  ~PaneWindow() { gtk_widget_destroy(window); }
  PaneWindow(const PaneWindow&) = delete;
  PaneWindow& operator=(const PaneWindow&) = delete;

  GtkWidget* window = nullptr;
  GtkWidget* overlay = nullptr;
  WebKitPaneOptions options;
};

}  // namespace qor::shell
