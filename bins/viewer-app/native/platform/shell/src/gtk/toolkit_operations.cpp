/*
 * Registers the page operations that need GTK or the desktop: file choosers and message boxes,
 * window state and monitors, exit and restart, and the wiring for files, paths and outside
 * addresses. Each is added under a name to the shell's operation table, and the callbacks keep a
 * reference to the shell, which must outlive them. Queries answer on the spot, while a dialog
 * keeps its responder on the heap until the user's response arrives through a GTK signal. Window
 * operations look the window up at each call and fail with an error when there is none.
 */
#include "toolkit_operations.hpp"

#include "kestrova/shell/application_operations.hpp"
#include "kestrova/shell/file_system_operations.hpp"
#include "kestrova/shell/serial_worker.hpp"
#include "kestrova/shell/opener_operations.hpp"
#include "kestrova/shell/path_operations.hpp"

#include <fmt/format.h>

#include <memory>

namespace kestrova::shell {

namespace {

using nlohmann::json;

// GLib allocates the joined path, so it is copied into a string and freed here.
std::string joined(const char* base, const std::string& name) {
  char* p = g_build_filename(base, name.c_str(), nullptr);
  std::string out = p;
  g_free(p);
  return out;
}

// Builds the table of folder names the page can use. This platform has no split between roaming
// and local data, so "appData" and "appLocalData" are the same path, as are "data" and
// "localData".
KnownFolders known_folders(const std::string& app_folder) {
  KnownFolders f{
      {"appData", joined(g_get_user_data_dir(), app_folder)},
      {"appLocalData", joined(g_get_user_data_dir(), app_folder)},
      {"appConfig", joined(g_get_user_config_dir(), app_folder)},
      {"appCache", joined(g_get_user_cache_dir(), app_folder)},
      {"appLog", joined(g_get_user_state_dir(), app_folder)},
      {"data", g_get_user_data_dir()},
      {"localData", g_get_user_data_dir()},
      {"config", g_get_user_config_dir()},
      {"cache", g_get_user_cache_dir()},
      {"temp", g_get_tmp_dir()},
      // XDG_RUNTIME_DIR, else the cache folder: for files no other local user may reach.
      {"runtime", g_get_user_runtime_dir()},
      {"home", g_get_home_dir()},
  };
  const std::pair<const char*, GUserDirectory> special[] = {
      {"desktop", G_USER_DIRECTORY_DESKTOP}, {"document", G_USER_DIRECTORY_DOCUMENTS},
      {"download", G_USER_DIRECTORY_DOWNLOAD}, {"picture", G_USER_DIRECTORY_PICTURES},
      {"video", G_USER_DIRECTORY_VIDEOS},     {"audio", G_USER_DIRECTORY_MUSIC}};
  for (const auto& [name, dir] : special) {
    // GLib returns null for a user folder that is not configured. Such a name is left out of the
    // table, so it is absent and not empty.
    if (const char* path = g_get_user_special_dir(dir)) f.emplace(name, path);
  }
  return f;
}

// Answers a dialog once, from the toolkit's response or the test hook.
struct PendingDialog {
  // Moved out of the request, so the answer can be given after the call that opened the dialog has
  // returned.
  Responder responder;
  // Decides the shape of the answer: a list of paths when true, a single path or null when false.
  bool multiple = false;
};

// Turns the choice into the page's answer. With multiple set it is an array even for a single
// file, so the page can rely on the shape.
json chooser_result(GtkFileChooser* chooser, bool multiple) {
  if (!multiple) {
    char* file = gtk_file_chooser_get_filename(chooser);
    json out = file ? json(file) : json(nullptr);
    g_free(file);
    return out;
  }
  json out = json::array();
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* it = files; it; it = it->next) {
    // The path is copied into the JSON before its string is freed; the list cells themselves are
    // freed after the loop.
    out.push_back(static_cast<const char*>(it->data));
    g_free(it->data);
  }
  g_slist_free(files);
  return out;
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back ownership of the record allocated when the dialog was shown, so it is freed on
  // either branch.
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  // The selection must be read before the dialog is released below. Cancelling is not an error:
  // the page gets null.
  if (response == GTK_RESPONSE_ACCEPT) pending->responder.resolve(chooser_result(GTK_FILE_CHOOSER(dialog), pending->multiple));
  else pending->responder.resolve(nullptr);
  // Drops the reference from creation, which has kept the dialog alive since show_chooser
  // returned.
  g_object_unref(dialog);
}

// Whichever way the box is dismissed, by its button or by closing it, the page gets null, since
// there is nothing to choose.
void on_message_response(GtkDialog* dialog, gint, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  pending->responder.resolve(nullptr);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void add_filters(GtkFileChooser* chooser, const json& args) {
  auto filters = args.find("filters");
  // Filters are optional: when they are missing or not an array, the chooser is left without any.
  if (filters == args.end() || !filters->is_array()) return;
  for (const auto& f : *filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", "").c_str());
    for (const auto& ext : f.value("extensions", json::array())) {
      // Extensions come without a dot or star, so "png" becomes the pattern "*.png". Entries that
      // are not strings are skipped.
      if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// Shows a native file chooser and returns without waiting; on_chooser_response answers the page
// later. It serves both "dialog.open" and "dialog.save", told apart by the save flag.
void show_chooser(Shell::Impl& shell, InvokeRequest request, bool save) {
  const json& args = request.args;
  // Saving names exactly one file, so "directory" and "multiple" count only when opening.
  const bool folder = !save && args.value("directory", false);
  const bool multiple = !save && args.value("multiple", false);
  const GtkFileChooserAction action =
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  // The dialog belongs to the main window when there is one, and otherwise stands alone.
  GtkWindow* parent = shell.windows.empty() ? nullptr : shell.windows.front()->gtk_window();
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(args.value("title", "").c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  // GTK asks before an existing file is replaced; this has an effect only when saving.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (const std::string path = args.value("defaultPath", ""); !path.empty()) {
    // For "/tmp/out/report.txt" the chooser opens in "/tmp/out" with "report.txt" filled in. A
    // path that is not absolute is used whole as the suggested name, and when opening, the path is
    // taken as the folder to start in.
    if (save && g_path_is_absolute(path.c_str())) {
      // A new file's folder and name: choosing the file itself only works for one that exists.
      char* folder = g_path_get_dirname(path.c_str());
      char* name = g_path_get_basename(path.c_str());
      gtk_file_chooser_set_current_folder(chooser, folder);
      gtk_file_chooser_set_current_name(chooser, name);
      g_free(folder);
      g_free(name);
    } else if (save) {
      gtk_file_chooser_set_current_name(chooser, path.c_str());
    } else {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    }
  }
  add_filters(chooser, args);
  // Only the responder is moved out of the request. The record now belongs to the response
  // handler, which deletes it.
  auto* pending = new PendingDialog{std::move(request.responder), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Shows a message box with one OK button and returns at once; on_message_response completes the
// call.
void show_message(Shell::Impl& shell, InvokeRequest request) {
  auto message = text_arg(request.args, "message");
  // The text is checked before any widget is made, so a bad call is rejected without a dialog to
  // clean up.
  if (!message) return request.responder.reject(message.error().message());
  const std::string kind = request.args.value("kind", "info");
  // Any kind other than "error" or "warning" is shown as information.
  const GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  GtkWindow* parent = shell.windows.empty() ? nullptr : shell.windows.front()->gtk_window();
  // The text goes through "%s" because GTK treats this argument as a printf format; a message such
  // as "100% done" would otherwise be misread.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_OK, "%s",
                                             message->c_str());
  if (const std::string title = request.args.value("title", ""); !title.empty())
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  auto* pending = new PendingDialog{std::move(request.responder), false};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
  gtk_widget_show(dialog);
}

// Dialogs go to the test hook when one is set.
void add_dialog(ShellOperations& ops, Shell::Impl& shell, std::string name,
                std::function<void(Shell::Impl&, InvokeRequest)> show) {
  // The name and the show function are copied into the callback, as it runs long after this
  // function has returned. The hook is looked up per call, so it can be set after registration.
  ops.add(name, [&shell, name, show](InvokeRequest request) {
    if (shell.dialog_answer_for_testing) {
      // The hook's answer goes out straight away and no widget is created.
      auto answer = shell.dialog_answer_for_testing(name, request.args);
      if (answer) request.responder.resolve(*answer);
      else request.responder.reject(answer.error().message());
      return;
    }
    show(shell, std::move(request));
  });
}

// Describes a monitor for the page, or gives null when there is no monitor.
json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle r{};
  gdk_monitor_get_geometry(monitor, &r);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  // GDK measures in application pixels, and multiplying by the scale gives device pixels: 1280 by
  // 720 at scale 2 is reported as 2560 by 1440.
  return {{"name", model ? json(model) : json(nullptr)},
          {"size", {{"width", r.width * scale}, {"height", r.height * scale}}},
          {"position", {{"x", r.x * scale}, {"y", r.y * scale}}},
          {"scaleFactor", scale}};
}

// Some display servers name no primary monitor; the first one then stands in. With no monitors at
// all the result is null, which monitor_json accepts.
GdkMonitor* primary_monitor(GdkDisplay* display) {
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  return m ? m : gdk_display_get_monitor(display, 0);
}

void add_window_operations(ShellOperations& ops, Shell::Impl& shell) {
  // Every window operation acts on the main window, the only one there is.
  auto window_query = [&ops, &shell](std::string name, std::function<json(GtkWindow*)> query) {
    // Wraps a query that needs only the window: it supplies the check for a missing window and
    // packs the answer, so the callbacks below can rely on a valid pointer.
    ops.add_sync(std::move(name), [&shell, query](const json&) -> Result<json> {
      if (shell.windows.empty()) return Error("the window has gone");
      return answer(query(shell.windows.front()->gtk_window()));
    });
  };
  auto state = [](GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    // There is no GDK window until the widget is realised; until then no state bits are set, and
    // the state queries answer false.
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
  };
  auto scale = [](GtkWindow* w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w)); };

  // Registered directly and not through window_query, because it needs the page's arguments.
  ops.add_sync("window.set_fullscreen", [&shell](const json& args) -> Result<json> {
    KR_TRY(const bool on, bool_arg(args, "value", false));
    if (shell.windows.empty()) return Error("the window has gone");
    GtkWindow* w = shell.windows.front()->gtk_window();
    if (on) gtk_window_fullscreen(w);
    else gtk_window_unfullscreen(w);
    return answer(nullptr);
  });
  window_query("window.maximize", [](GtkWindow* w) { gtk_window_maximize(w); return json(nullptr); });
  window_query("window.internal_toggle_maximize", [](GtkWindow* w) {
    // GTK has no toggle of its own, so the current state picks the call.
    if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
    else gtk_window_maximize(w);
    return json(nullptr);
  });
  // Fullscreen and minimised are read from the GDK state bits, as GTK 3 has no getter for them on
  // the window.
  window_query("window.is_fullscreen", [state](GtkWindow* w) { return json((state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0); });
  window_query("window.is_maximized", [](GtkWindow* w) { return json(gtk_window_is_maximized(w) != FALSE); });
  window_query("window.is_minimized", [state](GtkWindow* w) { return json((state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0); });
  window_query("window.is_focused", [](GtkWindow* w) { return json(gtk_window_is_active(w) != FALSE); });
  window_query("window.is_visible", [](GtkWindow* w) { return json(gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE); });
  window_query("window.is_decorated", [](GtkWindow* w) { return json(gtk_window_get_decorated(w) != FALSE); });
  window_query("window.is_resizable", [](GtkWindow* w) { return json(gtk_window_get_resizable(w) != FALSE); });
  window_query("window.is_closable", [](GtkWindow* w) { return json(gtk_window_get_deletable(w) != FALSE); });
  // GTK 3 has no separate setting for maximising, so the resizable flag answers for it.
  window_query("window.is_maximizable", [](GtkWindow* w) { return json(gtk_window_get_resizable(w) != FALSE); });
  window_query("window.is_minimizable", [](GtkWindow*) { return json(true); });
  window_query("window.is_enabled", [](GtkWindow* w) { return json(gtk_widget_is_sensitive(GTK_WIDGET(w)) != FALSE); });
  window_query("window.is_always_on_top", [](GtkWindow*) { return json(false); });  // never set
  window_query("window.title", [](GtkWindow* w) {
    const char* t = gtk_window_get_title(w);
    return json(t ? t : "");
  });
  window_query("window.scale_factor", [scale](GtkWindow* w) { return json(scale(w)); });
  window_query("window.inner_size", [scale](GtkWindow* w) {
    // The inner size is that of the window's child, its content; without a child, the window's own
    // allocation is used.
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    GtkAllocation a{};
    gtk_widget_get_allocation(child ? child : GTK_WIDGET(w), &a);
    return json{{"width", a.width * scale(w)}, {"height", a.height * scale(w)}};
  });
  window_query("window.outer_size", [scale](GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    GdkRectangle r{};
    // The frame extents take in the window manager's decorations, unlike the inner size. Before
    // the window is realised the rectangle stays zero.
    if (gdk) gdk_window_get_frame_extents(gdk, &r);
    return json{{"width", r.width * scale(w)}, {"height", r.height * scale(w)}};
  });
  window_query("window.outer_position", [scale](GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    GdkRectangle r{};
    if (gdk) gdk_window_get_frame_extents(gdk, &r);
    return json{{"x", r.x * scale(w)}, {"y", r.y * scale(w)}};
  });
  window_query("window.inner_position", [scale](GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    int x = 0, y = 0;
    // The origin is where the GDK window itself begins on the screen, with no window manager frame
    // counted, and is then scaled like the other positions.
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    return json{{"x", x * scale(w)}, {"y", y * scale(w)}};
  });
  // The answer follows GTK's setting for preferring a dark theme.
  window_query("window.theme", [](GtkWindow*) {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return json(dark ? "dark" : "light");
  });
  // The window passed in is not used, but the wrapper still requires one, so the list is not empty
  // when it succeeds.
  window_query("window.get_all_windows", [&shell](GtkWindow*) {
    json labels = json::array();
    for (const auto& w : shell.windows) labels.push_back(std::string(w->label()));
    return labels;
  });
  window_query("window.current_monitor", [](GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    // A window that is not realised is on no monitor yet, so the primary one is reported.
    return monitor_json(gdk ? gdk_display_get_monitor_at_window(display, gdk) : primary_monitor(display));
  });
  window_query("window.primary_monitor",
               [](GtkWindow* w) { return monitor_json(primary_monitor(gtk_widget_get_display(GTK_WIDGET(w)))); });
  window_query("window.available_monitors", [](GtkWindow* w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    json all = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return all;
  });
  ops.add_sync("window.monitor_from_point", [&shell](const json& args) -> Result<json> {
    if (shell.windows.empty()) return Error("the window has gone");
    // The keys are tested before they are read, because indexing a constant JSON object with a
    // missing key is undefined.
    if (!args.contains("x") || !args["x"].is_number() || !args.contains("y") || !args["y"].is_number())
      return Error("arguments x and y must be numbers");
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(shell.windows.front()->gtk_window()));
    // Fractions are cut off by the conversion: 10.7 becomes 10.
    return answer(monitor_json(gdk_display_get_monitor_at_point(display, args["x"].get<int>(), args["y"].get<int>())));
  });
  window_query("window.cursor_position", [](GtkWindow* w) {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w)));
    int x = 0, y = 0;
    // Without a seat or a pointer device, the position stays at 0, 0.
    if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
    return json{{"x", x}, {"y", y}};
  });
}

}  // namespace

// Called once from startup, after the window is made and before the page loads. It reads the
// configuration now for the folders and application details, so later changes to those fields are
// not seen here.
void add_toolkit_operations(ShellOperations& ops, Shell::Impl& shell) {
  const ShellConfig& config = shell.config;
  // File bytes (base64, reads and writes) keep off the main thread, in the page's order.
  auto files = std::make_shared<SerialWorker>("kr-page-files");
  // The posting callback shares ownership of the worker, which keeps it alive for as long as that
  // callback is held. The held chunks are the same store that Shell::held_chunks() hands out.
  add_file_system_operations(ops, std::make_shared<FileHandles>(),
                             [files](std::function<void()> task) { files->post(std::move(task)); }, shell.held_chunks);
  // Without an application id the folders still need a name of their own, so a fixed one is used.
  add_path_operations(ops, known_folders(config.application_id.empty() ? "kestrova-shell" : config.application_id));
  // The callback goes through the shell's member each time, so a replaced open_outside takes
  // effect here too.
  add_opener_operations(ops, [&shell](const std::string& url) { return shell.open_outside(url); });
  add_application_operations(ops, {config.product_name, config.version, config.application_id});
  add_dialog(ops, shell, "dialog.open", [](Shell::Impl& s, InvokeRequest r) { show_chooser(s, std::move(r), false); });
  add_dialog(ops, shell, "dialog.save", [](Shell::Impl& s, InvokeRequest r) { show_chooser(s, std::move(r), true); });
  add_dialog(ops, shell, "dialog.message", [](Shell::Impl& s, InvokeRequest r) { show_message(s, std::move(r)); });
  add_window_operations(ops, shell);
  ops.add_sync("process.exit", [&shell](const json& args) -> Result<json> {
    const auto code = args.find("code");
    // Stored before quitting, because run() reads it once the main loop has ended. A code of 3
    // makes run() return 3; a missing code or one that is not an integer gives 0.
    shell.exit_code = code != args.end() && code->is_number_integer() ? code->get<int>() : 0;
    g_application_quit(G_APPLICATION(shell.app));
    return answer(nullptr);
  });
  ops.add_sync("process.restart", [&shell](const json&) -> Result<json> {
    // The new instance is started first. Its script waits for this process to end, so quitting
    // straight afterwards is what lets it go on.
    KR_CHECK(shell.relaunch());
    g_application_quit(G_APPLICATION(shell.app));
    return answer(nullptr);
  });
}

}  // namespace kestrova::shell
