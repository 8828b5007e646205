/*
 * Drives a Shell from test code through its implementation object: hooks are stored there, and the
 * page is reached through the first window's web view. WebKit answers later through callbacks, so
 * evaluate and save_page_png hand it a heap record and let run_until turn the default main context
 * until the callback marks that record finished. wait_for_page polls through evaluate, and
 * load_foreign_html ends in wait_for_page. A window has to exist before the page can be used,
 * which is what start is for.
 */
#include "kestrova/shell/testing/shell_peer.hpp"

#include "../../src/gtk/shell_impl.hpp"

#include <optional>

namespace kestrova::shell::testing {

void ShellPeer::add_user_script(Shell& shell, std::string script) {
  shell.impl_->extra_scripts.push_back(std::move(script));
}

void ShellPeer::set_url_opener(Shell& shell, std::function<Result<void>(const std::string& url)> opener) {
  shell.impl_->open_outside = std::move(opener);
}

void ShellPeer::answer_dialogs(
    Shell& shell, std::function<Result<nlohmann::json>(const std::string&, const nlohmann::json&)> answer) {
  shell.impl_->dialog_answer_for_testing = std::move(answer);
}

void ShellPeer::set_relaunch(Shell& shell, std::function<Result<void>()> relaunch) {
  shell.impl_->relaunch = std::move(relaunch);
}

std::optional<int> ShellPeer::exit_code(Shell& shell) { return shell.impl_->exit_code; }

Result<void> ShellPeer::load_foreign_html(Shell& shell, const std::string& html, const std::string& base_uri,
                                          std::chrono::milliseconds timeout) {
  auto& window = *shell.impl_->windows.front();
  // Has to come before the load, because the load is itself a navigation that the window would
  // judge.
  window.allow_next_navigation_for_testing();
  webkit_web_view_load_html(window.web_view(), html.c_str(), base_uri.c_str());
  const bool loaded = run_until(
      shell,
      [&] {
        const char* uri = webkit_web_view_get_uri(window.web_view());
        // The old page is also "not loading" until the new load begins, so the address has to
        // match too. It is compared as text: base_uri must be spelled exactly as the web view
        // reports it.
        return !webkit_web_view_is_loading(window.web_view()) && uri && std::string_view(uri) == base_uri;
      },
      timeout);
  if (!loaded) return Error("the foreign page did not load");
  // The second wait gets the full timeout again, so a call with 10 s can take longer than 10 s in
  // all.
  return wait_for_page(shell, timeout);
}

void ShellPeer::terminate_web_process(Shell& shell) {
  webkit_web_view_terminate_web_process(shell.impl_->windows.front()->web_view());
}

void ShellPeer::post_script(Shell& shell, std::string script) {
  // The script moves into the closure, so its bytes last until the main loop runs it, and the web
  // view is touched only from there.
  shell.impl_->queue->post([impl = shell.impl_, script = std::move(script)] {
    // The window may be gone by the time the closure runs; the script is then dropped without a
    // report.
    if (impl->windows.empty()) return;
    // With a completion, as a delivery that reports its outcome needs.
    webkit_web_view_evaluate_javascript(
        impl->windows.front()->web_view(), script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
        nullptr,
        [](GObject* view, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          // The finish call hands over a reference to the value, which is released at once since
          // nobody reads the result.
          if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
            g_object_unref(v);
          if (error) g_error_free(error);
        },
        nullptr);
  });
}

Result<void> ShellPeer::start(Shell& shell) {
  GError* error = nullptr;
  // An application must be registered before it can be activated.
  if (!g_application_register(G_APPLICATION(shell.impl_->app), nullptr, &error)) {
    Error e(error ? error->message : "register failed");
    if (error) g_error_free(error);
    return e;
  }
  g_application_activate(G_APPLICATION(shell.impl_->app));
  return {};
}

// The shell is not consulted: the default main context is turned, whichever shell its sources
// belong to. With a timeout of 50 ms and no other events, the tick wakes the loop at about 20, 40
// and 60 ms, so it ends near 60 ms.
bool ShellPeer::run_until(Shell&, const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A timer source makes sure the blocking iteration wakes up to check the deadline.
  const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // The condition is tested before the deadline, so one that already holds gives true even with a
  // zero timeout, and it is tested once more after the last iteration.
  bool ok = false;
  while (!(ok = done()) && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  // The tick callback asks to continue each time, so the timer would go on firing if it were not
  // removed here.
  g_source_remove(tick);
  return ok;
}

namespace {
// Shared between evaluate and on_evaluated. Once finished is true, result holds either the JSON
// value or an error.
struct Pending {
  bool finished = false;
  std::optional<Result<nlohmann::json>> result;
};

void on_evaluated(GObject* view, GAsyncResult* res, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &error);
  if (!value) {
    pending->result.emplace(boost::system::in_place_error, error ? error->message : "script failed");
    if (error) g_error_free(error);
  } else {
    // Undefined has no JSON text, so it takes the null path and is parsed as "null" below.
    char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    // Parsing runs with exceptions off and gives a discarded value on bad text, as an exception
    // must not unwind through the C frames that called this callback.
    auto parsed = nlohmann::json::parse(json ? json : "null", nullptr, false);
    g_free(json);
    g_object_unref(value);
    if (parsed.is_discarded()) pending->result.emplace(boost::system::in_place_error, "result is not JSON");
    else pending->result.emplace(boost::system::in_place_value, std::move(parsed));
  }
  pending->finished = true;
}
}  // namespace

Result<nlohmann::json> ShellPeer::evaluate(Shell& shell, std::string_view async_body,
                                           std::chrono::milliseconds timeout) {
  if (shell.impl_->windows.empty()) return Error("no window");
  WebKitWebView* view = shell.impl_->windows.front()->web_view();
  // The callback may come after a time-out; it owns nothing of ours by then.
  auto* pending = new Pending;
  // A string_view need not end in a null byte, so the body is copied into a string first.
  const std::string body(async_body);
  webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                 nullptr, nullptr, nullptr, on_evaluated, pending);
  // On a time-out the record stays allocated, because on_evaluated may still write to it.
  if (!run_until(shell, [&] { return pending->finished; }, timeout)) return Error("script timed out");
  auto result = std::move(*pending->result);
  delete pending;
  return result;
}

std::pair<int, int> ShellPeer::window_size(Shell& shell) {
  int w = 0, h = 0;
  gtk_window_get_size(shell.impl_->windows.front()->gtk_window(), &w, &h);
  return {w, h};
}

std::set<std::uint32_t> ShellPeer::window_colours(Shell& shell) {
  std::set<std::uint32_t> found;
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(shell.impl_->windows.front()->gtk_window()));
  // A window that is not realized yet has no GdkWindow; the caller gets an empty set, not an
  // error.
  if (!window) return found;
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
  if (!shot) return found;
  // Rows can be padded, so a row starts at y * stride and not at y * width * channels.
  const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* px = gdk_pixbuf_read_pixels(shot);
  // Samples every fourth pixel in both directions: an 800 by 600 picture gives 200 * 150 = 30000
  // samples. A detail narrower than four pixels can be missed.
  for (int y = 0; y < gdk_pixbuf_get_height(shot); y += 4) {
    for (int x = 0; x < gdk_pixbuf_get_width(shot); x += 4) {
      const guchar* p = px + y * stride + x * channels;
      // Bytes 0x12, 0x34, 0x56 become 0x123456. A fourth channel, if present, is ignored.
      found.insert((std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]);
    }
  }
  g_object_unref(shot);
  return found;
}

namespace {
struct Snapshot {
  bool finished = false;
  cairo_surface_t* surface = nullptr;
  std::string error;
};

void on_snapshot(GObject* view, GAsyncResult* res, gpointer data) {
  auto* shot = static_cast<Snapshot*>(data);
  GError* error = nullptr;
  shot->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), res, &error);
  // The text is copied into the record because the GError is freed on the next line.
  if (!shot->surface) shot->error = error ? error->message : "snapshot failed";
  if (error) g_error_free(error);
  shot->finished = true;
}
}  // namespace

Result<void> ShellPeer::save_page_png(Shell& shell, const std::filesystem::path& file,
                                      std::chrono::milliseconds timeout) {
  if (shell.impl_->windows.empty()) return Error("no window");
  // The callback may come after a time-out; it owns nothing of ours by then.
  auto* shot = new Snapshot;
  webkit_web_view_get_snapshot(shell.impl_->windows.front()->web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot, shot);
  if (!run_until(shell, [&] { return shot->finished; }, timeout)) return Error("page snapshot timed out");
  Result<void> result;
  if (!shot->surface) {
    result = Error("page snapshot: " + shot->error);
  } else {
    if (cairo_surface_write_to_png(shot->surface, file.c_str()) != CAIRO_STATUS_SUCCESS)
      result = Error("writing " + file.string() + " failed");
    // The finish call gave us the surface, so it is released whether or not the file could be
    // written.
    cairo_surface_destroy(shot->surface);
  }
  delete shot;
  return result;
}

std::pair<int, int> ShellPeer::page_origin_on_screen(Shell& shell) {
  auto& window = *shell.impl_->windows.front();
  GtkWidget* top = GTK_WIDGET(window.gtk_window());
  int in_x = 0, in_y = 0, root_x = 0, root_y = 0;
  // Position of the page inside the top-level window, added below to that window's place on the
  // screen: (0, 37) in a window at (100, 50) gives (100, 87). Without a GdkWindow the screen part
  // stays 0.
  gtk_widget_translate_coordinates(GTK_WIDGET(window.web_view()), top, 0, 0, &in_x, &in_y);
  if (GdkWindow* gdk = gtk_widget_get_window(top)) gdk_window_get_origin(gdk, &root_x, &root_y);
  return {root_x + in_x, root_y + in_y};
}

Result<void> ShellPeer::wait_for_page(Shell& shell, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Each attempt has its own limit of 5 s and the deadline is checked only after it, so the wait
    // can overrun timeout by about that much.
    auto ready = evaluate(shell,
                          "return document.readyState === 'complete' && !!window.__KESTROVA_IPC__;",
                          std::chrono::seconds(5));
    // A failed evaluation counts as not ready yet and is tried again.
    if (ready && *ready == true) return {};
    if (std::chrono::steady_clock::now() >= deadline) return Error("page did not load");
    // A condition that never holds makes this a pause of 50 ms that keeps the loop turning; a
    // plain sleep would hold up the events the page's loading depends on.
    run_until(shell, [] { return false; }, std::chrono::milliseconds(50));
  }
}

}  // namespace kestrova::shell::testing
