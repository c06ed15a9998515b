/*
 * Turns a plugin name, a command name and JSON arguments from the page into GTK calls, and answers
 * through the Reply that came with the request. The dispatcher at the end picks a handler and
 * moves the Reply into it, or answers on the spot. Window operations answer before their handler
 * returns. Dialogs are shown without blocking: their Reply waits in a heap-allocated record until
 * GTK reports a response, so nothing on the caller's stack may be used by then. Names that match
 * no branch end in a rejection, so the page is not left waiting.
 */
#include "gtk/plugins.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <string>

#include "copilot/attach_sources.h"
#include "core/app_config.h"
#include "core/launch.h"
#include "core/startup_args.h"
#include "gtk/main_window.h"

namespace qor::shell::gtk {
namespace {

using nlohmann::json;

// A value of another type counts as missing: {"title": 5} gives the fallback rather than throwing,
// so malformed page input cannot break a dialog.
std::string text_arg(const json& args, const char* key, std::string fallback = "") {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A missing key or a non-boolean such as 1 or "true" reads as false.
bool bool_arg(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// The dialog options arrive either flat or under "options".
const json& dialog_options(const json& args) {
  // The result refers into args, so it must not outlive it; the response handlers therefore keep
  // their own copies of what they need.
  auto it = args.find("options");
  return it != args.end() && it->is_object() ? *it : args;
}

// A message box; answers the label of the pressed button. "buttons" is "Ok" (the default),
// "OkCancel", "YesNo", or {ok, cancel} labels.
void message_dialog(MainWindow& window, const json& args, Reply reply) {
  const json& options = dialog_options(args);
  std::string kind = text_arg(options, "kind", "info");
  GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                        : kind == "warning" ? GTK_MESSAGE_WARNING
                                            : GTK_MESSAGE_INFO;
  // An unrecognised string in "buttons" leaves these values as they are, giving a single button.
  // An empty cancel label means no second button.
  std::string ok_label = "Ok";
  std::string cancel_label;
  auto buttons = options.find("buttons");
  if (buttons != options.end() && buttons->is_string()) {
    if (*buttons == "YesNo") {
      ok_label = "Yes";
      cancel_label = "No";
    } else if (*buttons == "OkCancel") {
      cancel_label = "Cancel";
    }
  } else if (buttons != options.end() && buttons->is_object()) {
    // Labels left out of the object get defaults: {"ok": "Keep"} shows Keep and Cancel, while
    // {"cancel": ""} drops the second button.
    ok_label = text_arg(*buttons, "ok", "Ok");
    cancel_label = text_arg(*buttons, "cancel", "Cancel");
  }
  // The message is read from args itself, not from the nested options. Passing it through "%s"
  // keeps a percent sign in the page's text from being read as a format directive.
  GtkWidget* dialog =
      gtk_message_dialog_new(GTK_WINDOW(window.widget()), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                             "%s", text_arg(args, "message").c_str());
  if (!cancel_label.empty()) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  std::string title = text_arg(options, "title", "Scrivlet");
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  struct Pending {
    Reply reply;
    std::string ok;
    std::string cancel;
  };
  // With one button, the cancel answer is that button's label too, so dismissing the box still
  // resolves to a label the page knows.
  auto* pending =
      new Pending{std::move(reply), ok_label, cancel_label.empty() ? ok_label : cancel_label};
  // The record is freed by the closure's destroy notify, not by the handler. GTK drops the handler
  // when the dialog is destroyed, so the record is released once and stays valid while the handler
  // runs.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        // Anything but OK counts as cancel, including Escape and closing the box: for "YesNo",
        // Escape answers "No".
        p->reply.resolve(response == GTK_RESPONSE_OK ? p->ok : p->cancel);
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
      GConnectFlags(0));
  gtk_widget_show_all(dialog);
}

void file_dialog(MainWindow& window, const json& args, bool save, Reply reply) {
  const json& options = dialog_options(args);
  bool directory = bool_arg(options, "directory");
  bool multiple = bool_arg(options, "multiple");
  // Saving takes precedence over "directory", which matters just for opening.
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = text_arg(options, "title", save ? "Save" : "Open");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(window.widget()), action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  // GTK does not allow multiple selection in save mode, so the flag is dropped there.
  gtk_file_chooser_set_select_multiple(files, multiple && !save);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  std::string start = text_arg(options, "defaultPath");
  if (!start.empty()) {
    // Saving uses just the last component as the suggested name: "/home/a/notes.txt" proposes
    // "notes.txt". Opening takes the whole value as the folder to start in.
    if (save) {
      char* name = g_path_get_basename(start.c_str());
      gtk_file_chooser_set_current_name(files, name);
      g_free(name);
    } else {
      gtk_file_chooser_set_current_folder(files, start.c_str());
    }
  }
  struct Pending {
    Reply reply;
    bool multiple;
    bool save;
  };
  // Stores the effective multiple flag, so a save answers with a single path even if the page
  // asked for several.
  auto* pending = new Pending{std::move(reply), multiple && !save, save};
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     auto* p = static_cast<Pending*>(data);
                     // Cancelling leaves this null, also for a multiple selection. Otherwise a
                     // multiple selection answers an array, even for one file, and a single
                     // selection answers a plain string.
                     json answer = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       json list = json::array();
                       for (GSList* n = names; n != nullptr; n = n->next) {
                         list.push_back(static_cast<char*>(n->data));
                         // A file the user picked is theirs to send to the Copilot pane.
                         if (!p->save) remember_user_pick(static_cast<char*>(n->data));
                       }
                       // The list and its strings belong to this handler; the JSON array already
                       // holds copies.
                       g_slist_free_full(names, g_free);
                       if (p->multiple) {
                         answer = list;
                       } else if (!list.empty()) {
                         answer = list.front();
                       }
                     }
                     p->reply.resolve(answer);
                     delete p;
                     // A native chooser is not kept alive by GTK as a toplevel window is, so the
                     // reference from its creation is held until this point and dropped here.
                     g_object_unref(d);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// The page names windows by label; this process has only "main".
bool main_label(const json& args) { return text_arg(args, "label", "main") == "main"; }

void window_command(MainWindow& window, std::string_view command, const json& args, Reply reply) {
  // The widget can be null when no window exists, and the cast must not be tried then. A missing
  // label counts as "main".
  GtkWindow* gtk_window = window.widget() != nullptr ? GTK_WINDOW(window.widget()) : nullptr;
  if (gtk_window == nullptr || !main_label(args)) {
    reply.reject("window not found");
    return;
  }
  if (command == "minimize") {
    gtk_window_iconify(gtk_window);
  } else if (command == "maximize") {
    gtk_window_maximize(gtk_window);
  } else if (command == "unmaximize") {
    gtk_window_unmaximize(gtk_window);
  } else if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(gtk_window)) {
      gtk_window_unmaximize(gtk_window);
    } else {
      gtk_window_maximize(gtk_window);
    }
  } else if (command == "is_maximized") {
    // gboolean is an integer type; without the cast the page would receive 1 or 0 instead of true
    // or false.
    reply.resolve(static_cast<bool>(gtk_window_is_maximized(gtk_window)));
    // Branches that answer themselves must return, or the shared answer at the end would reply a
    // second time.
    return;
  } else if (command == "title") {
    reply.resolve(gtk_window_get_title(gtk_window));
    return;
  } else if (command == "close") {
    // Like the native close button: the page is asked first.
    window.app().close.on_close_request();
  } else if (command == "start_dragging" || command == "start_resize_dragging") {
    // The request carries no pointer event, so the drag starts from the pointer's current screen
    // position, with button 1 assumed held. Without a pointer device the position stays 0, 0.
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    gint x = 0;
    gint y = 0;
    if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
    if (command == "start_dragging") {
      gtk_window_begin_move_drag(gtk_window, 1, x, y, GDK_CURRENT_TIME);
    } else {
      gtk_window_begin_resize_drag(gtk_window, GDK_WINDOW_EDGE_NORTH, 1, x, y, GDK_CURRENT_TIME);
    }
  } else {
    reply.reject("plugin:window|" + std::string(command) + " is not available in this window");
    return;
  }
  // Tells the page that the request was issued; the window manager may apply a state change later.
  reply.resolve(nullptr);
}

}  // namespace

void run_plugin_command(MainWindow& window, std::string_view plugin, std::string_view command,
                        const json& args, Reply reply) {
  if (plugin == "dialog") {
    if (command == "message") return message_dialog(window, args, std::move(reply));
    if (command == "open") return file_dialog(window, args, false, std::move(reply));
    if (command == "save") return file_dialog(window, args, true, std::move(reply));
  } else if (plugin == "window") {
    return window_command(window, command, args, std::move(reply));
  } else if (plugin == "path") {
    if (command == "resolve_directory") {
      // The page asks for the home folder; the other well-known folders follow the XDG layout.
      return reply.resolve(g_get_home_dir());
    }
  } else if (plugin == "process") {
    if (command == "exit") {
      auto it = args.find("code");
      // A missing or non-integer code exits with 0, so 1.5 gives 0 as well.
      int code = it != args.end() && it->is_number_integer() ? it->get<int>() : 0;
      window.exit(code);
      return reply.resolve(nullptr);
    }
    if (command == "restart") {
      auto launch = read_launch_args(window.app().args, [](const std::string&) { return false; });
      // The new instance is started before this one is told to exit. If the launch fails, the page
      // gets the reason and this process keeps running.
      if (auto failure = launch_instance(launch.start_folder)) return reply.reject(*failure);
      window.exit(0);
      return reply.resolve(nullptr);
    }
  } else if (plugin == "app") {
    AppConfig config = build_app_context();
    if (command == "name") return reply.resolve(config.package.name);
    if (command == "version") return reply.resolve(config.package.version);
    if (command == "identifier") return reply.resolve(config.identifier);
    // Answers a number, the major version of the WebKitGTK library in use, unlike the package
    // fields above.
    if (command == "shell_version") return reply.resolve(webkit_get_major_version());
  } else if (plugin == "updater") {
    return reply.reject("Updates are not available in this build.");
  } else if (plugin == "event") {
    // Subscriptions live in the page's bridge script; nothing to do here.
    return reply.resolve(nullptr);
  }
  // Reached by an unknown plugin, and by a known one whose command matched nothing. The branches
  // that move the Reply away all return, so it is still usable here; a new branch must do the
  // same.
  reply.reject("plugin:" + std::string(plugin) + "|" + std::string(command) +
               " is not available in this window");
}

}  // namespace qor::shell::gtk
