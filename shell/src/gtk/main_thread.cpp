/*
 * Hands work to the GTK main loop as a one-shot idle source that owns the task.
 */
#include "gtk/main_thread.h"

#include <glib.h>

namespace qor::shell::gtk {

void on_main_thread(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Removing the source also runs the destroy notify, which frees the task.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace qor::shell::gtk
