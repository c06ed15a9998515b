#pragma once

#include <functional>

namespace qor::shell::gtk {

// Queues `task` on the GTK main loop. Always queued, also from the main thread, so that events
// and answers keep the order in which they were sent.
void on_main_thread(std::function<void()> task);

}  // namespace qor::shell::gtk
