/*
 * Decides whether a command belongs to the shell and whether its caller may run it.
 * `is_shell_operation` looks only at the area before the first dot, while `check_permission` wants
 * the full name in the granted table, the granted window's label and a local origin. The two lists
 * are independent, so a name in a known area that is not granted still counts as a shell operation
 * and is then refused. A new operation therefore needs an entry in `kGranted`, and a new area one
 * in `kAreas` as well.
 */
#include "kestrova/shell/permission_set.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace kestrova::shell {

namespace {

// Compared exactly, so a window with any other label is refused every operation in the table.
constexpr std::string_view kGrantedWindow = "main";

// Searched linearly, so the order is free. The size must match the names: an unfilled slot would
// be an empty area, which a command beginning with a dot would match.
constexpr std::array<std::string_view, 14> kAreas{"app",    "dialog",  "event", "fs",       "image",   "menu",   "opener",
                                                  "path",   "process", "resources", "tray", "updater", "webview", "window"};

// Built and sorted at compile time, so the names can stay grouped by topic. The size must follow
// every change: one name too many does not compile, and one too few leaves an empty entry that
// counts as granted.
constexpr auto kGranted = [] {
  std::array<std::string_view, 121> ops{
      // application
      "app.bundle_type", "app.identifier", "app.name", "app.register_listener", "app.remove_listener", "app.version",
      "app.shell_version",
      // events
      "event.emit", "event.emit_to", "event.listen", "event.unlisten",
      // file system
      "fs.copy_file", "fs.exists", "fs.lstat", "fs.mkdir", "fs.open", "fs.read", "fs.read_dir", "fs.read_file", "fs.read_held",
      "fs.release_held",
      "fs.read_text_file", "fs.read_text_file_lines", "fs.read_text_file_lines_next", "fs.remove", "fs.rename",
      "fs.seek", "fs.stat", "fs.write", "fs.write_file", "fs.write_text_file",
      // paths
      "path.basename", "path.dirname", "path.extname", "path.is_absolute", "path.join", "path.normalize",
      "path.resolve", "path.resolve_directory",
      // dialogs
      "dialog.message", "dialog.open", "dialog.save",
      // outside addresses
      "opener.open_url", "opener.reveal_item_in_dir",
      // process
      "process.exit", "process.restart",
      // updates
      "updater.check", "updater.download", "updater.download_and_install", "updater.install",
      // window: full screen and maximise, the rest read-only
      "window.available_monitors", "window.current_monitor", "window.cursor_position", "window.get_all_windows",
      "window.inner_position", "window.inner_size", "window.internal_toggle_maximize", "window.is_always_on_top",
      "window.is_closable", "window.is_decorated", "window.is_enabled", "window.is_focused", "window.is_fullscreen",
      "window.is_maximizable", "window.is_maximized", "window.is_minimizable", "window.is_minimized",
      "window.is_resizable", "window.is_visible", "window.maximize", "window.monitor_from_point",
      "window.outer_position", "window.outer_size", "window.primary_monitor", "window.scale_factor",
      "window.set_fullscreen", "window.theme", "window.title",
      // web view
      "webview.get_all_webviews", "webview.internal_toggle_devtools", "webview.webview_position",
      "webview.webview_size",
      // images
      "image.from_bytes", "image.from_path", "image.new", "image.rgba", "image.size",
      // menus
      "menu.append", "menu.create_default", "menu.get", "menu.insert", "menu.is_checked", "menu.is_enabled",
      "menu.items", "menu.new", "menu.popup", "menu.prepend", "menu.remove", "menu.remove_at",
      "menu.set_accelerator", "menu.set_as_app_menu", "menu.set_as_help_menu_for_nsapp", "menu.set_as_window_menu",
      "menu.set_as_windows_menu_for_nsapp", "menu.set_checked", "menu.set_enabled", "menu.set_icon",
      "menu.set_text", "menu.text",
      // tray
      "tray.get_by_id", "tray.new", "tray.remove_by_id", "tray.set_icon", "tray.set_icon_as_template",
      "tray.set_menu", "tray.set_show_menu_on_left_click", "tray.set_temp_dir_path", "tray.set_title",
      "tray.set_tooltip", "tray.set_visible",
      // open handles
      "resources.close",
  };
  // `check_permission` uses a binary search, which could miss granted names in the grouped order,
  // where "fs.release_held" stands before "fs.read_text_file".
  std::sort(ops.begin(), ops.end());
  return ops;
}();

}  // namespace

// "fs.read" has the area "fs" and matches, and so does an unknown "fs.other"; "fs" alone has no
// dot and does not.
bool is_shell_operation(std::string_view command) {
  const auto dot = command.find('.');
  if (dot == std::string_view::npos) return false;
  return std::find(kAreas.begin(), kAreas.end(), command.substr(0, dot)) != kAreas.end();
}

// The refusal reads the same whether the window, the origin or the name was at fault. Names must
// match in full and in case; there are no wildcards.
Result<void> check_permission(std::string_view operation, const Caller& caller) {
  if (caller.window_label == kGrantedWindow && caller.local_origin &&
      std::binary_search(kGranted.begin(), kGranted.end(), operation))
    return {};
  return Error(fmt::format("Command {} not allowed by ACL", operation));
}

// A view of the constant table, so it stays valid for the whole run; names come in sorted order,
// not in the order written above.
std::span<const std::string_view> granted_operations() { return kGranted; }

}  // namespace kestrova::shell
