/*
 * Runs the GTK application around the web view: it creates the application and web context, opens
 * the window, serves the page's assets and routes the page's calls. The constructor prepares what
 * the "startup" signal needs. Startup then builds the window, registers the operations, runs the
 * setup hook and only then loads the page; the first activation shows it. Work for the main thread
 * goes through one shared queue, which events, posted closures and the window use. Handlers and
 * the setup hook are plain members read at the moment of use, so the setup hook has to be in place
 * before run().
 */
#include "kestrova/shell/shell.hpp"

#include "asset_scheme.hpp"
#include "kestrova/log/log.hpp"
#include "kestrova/shell/bridge_protocol.hpp"
#include "kestrova/shell/command_registry.hpp"
#include "kestrova/shell/page_origin.hpp"
#include "kestrova/shell/content_security_policy.hpp"
#include "kestrova/shell/web_sandbox.hpp"
#include "shell_impl.hpp"
#include "toolkit_operations.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>

#include <fmt/format.h>

namespace kestrova::shell {

namespace {

constexpr std::string_view kLogTarget = "kestrova_shell";

// Every closure for the main thread runs from this one source, at one priority, so
// nothing posted later overtakes anything posted earlier.
gboolean drain_queue(gpointer data) {
  // The source holds the queue weakly, so a wake-up that fires after the queue has gone does
  // nothing.
  if (auto queue = static_cast<std::weak_ptr<MainQueue>*>(data)->lock()) {
    try {
      // An exception must not unwind into GLib's C main loop, hence the catch around the drain.
      queue->drain();
    } catch (const std::exception& e) {
      log::error(kLogTarget, "main-thread closure failed", {{"error", e.what()}});
    }
  }
  return G_SOURCE_REMOVE;
}

gboolean run_wake(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // The timer is one-shot. Removing the source also runs its destroy notifier, which deletes the
  // closure.
  return G_SOURCE_REMOVE;
}

// Held chunks that nobody takes go on the main loop's clock, with or without traffic.
void wake_on_main_loop(HeldChunks::Time at, std::function<void()> wake) {
  // Rounded up so the wake does not come before the deadline: 2.3 ms left gives 3 ms. A deadline
  // already past gives a negative count, which the clamp below turns into 0 before the cast to
  // unsigned.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(at - std::chrono::steady_clock::now());
  g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, static_cast<guint>(std::max<std::int64_t>(wait.count(), 0)), run_wake,
                     new std::function<void()>(std::move(wake)),
                     [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

std::shared_ptr<MainQueue> make_main_queue() {
  // The wake closure needs the queue it belongs to, which does not exist yet. It gets an empty
  // weak cell, filled in once the queue is made; a strong pointer here would make the queue own
  // itself.
  auto self = std::make_shared<std::weak_ptr<MainQueue>>();
  auto queue = std::make_shared<MainQueue>([self] {
    // Each source gets its own heap copy of the weak pointer, freed by the notifier whether the
    // source ran or was removed early.
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, new std::weak_ptr<MainQueue>(*self),
                    [](gpointer p) { delete static_cast<std::weak_ptr<MainQueue>*>(p); });
  });
  *self = queue;
  return queue;
}

void on_startup(GApplication*, gpointer impl) { static_cast<Shell::Impl*>(impl)->startup(); }
void on_activate(GApplication*, gpointer impl) { static_cast<Shell::Impl*>(impl)->activate(); }

void on_scheme_request(WebKitURISchemeRequest* request, gpointer impl) {
  auto* shell = static_cast<Shell::Impl*>(impl);
  // Assets and policy are read from the shell on each request, so a policy changed later applies
  // to the documents served after it.
  answer_asset_request(request, shell->config.assets, shell->security_policy);
}

// Opens the address with the desktop's default application. A failure comes back as an error
// carrying GLib's message, after the GError has been freed.
Result<void> launch_default_handler(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    Error e(fmt::format("open {}: {}", url, error ? error->message : "no handler"));
    if (error) g_error_free(error);
    return e;
  }
  return {};
}

// The new instance waits (a bounded while) for this one to end, so that it does not hand
// itself over to the instance that is quitting.
Result<void> relaunch_after_exit() {
  // The link gives the program's real path, which works even when it was started by a bare name or
  // from another folder.
  char* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return Error("relaunch: cannot find the program");
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(cmdline)), {});
  // The script polls up to 200 times, 0.05 s apart, so about 10 seconds, then starts the program
  // either way. In it "sh" is $0 and the process id is $1; shift drops the id, and "$@" is then
  // the program with its arguments, unsplit by the shell.
  std::vector<std::string> args{"/bin/sh", "-c",
                                "i=0; while kill -0 \"$1\" 2>/dev/null && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); "
                                "done; shift; exec \"$@\"",
                                "sh", std::to_string(::getpid()), exe};
  g_free(exe);
  // The first entry of the command line is the program name, replaced by the path.
  std::size_t start = raw.find('\0');
  // Entries end in a zero byte. For "app\0-v\0\0" the loop adds "-v" and then an empty argument,
  // and stops when the zero it stands on is the last byte. Without a final zero, the last entry
  // runs to the end of the text.
  while (start != std::string::npos && start + 1 < raw.size()) {
    const std::size_t end = raw.find('\0', start + 1);
    args.push_back(raw.substr(start + 1, end - start - 1));
    start = end;
  }
  // These pointers refer into the strings of args, so args must be complete before this and stay
  // unchanged until the spawn returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    Error e(fmt::format("relaunch: {}", error ? error->message : "spawn failed"));
    if (error) g_error_free(error);
    return e;
  }
  return {};
}

void on_quit_action(GSimpleAction*, GVariant*, gpointer impl) {
  g_application_quit(G_APPLICATION(static_cast<Shell::Impl*>(impl)->app));
}

// Shared by the constructor and set_connect_urls, so that both build the policy from the same
// inputs.
PolicySources policy_sources(const ShellConfig& config) {
  PolicySources sources;
  for (std::string_view hash : config.assets.inline_script_hashes()) sources.inline_script_hashes.emplace_back(hash);
  sources.connect_urls = config.connect_urls;
  return sources;
}

// Sends events to the windows by way of the main queue. It holds the shell weakly, so keeping an
// emitter does not keep the shell alive, and the queue strongly, so posting still works after the
// shell has gone.
class ShellEvents final : public EventEmitter {
 public:
  ShellEvents(std::weak_ptr<Shell::Impl> impl, std::shared_ptr<MainQueue> queue)
      : impl_(std::move(impl)), queue_(std::move(queue)) {}

  void emit(std::string_view event, const nlohmann::json& payload) override {
    emit_json_text(event, to_json_text(payload), nullptr);
  }

  void emit_json_text(std::string_view event, std::string payload_json, Outcome outcome) override {
    // The name and payload are owned by the closure, since the caller's view may be invalid by the
    // time the queue drains.
    queue_->post([impl = impl_, event = std::string(event), payload = std::move(payload_json),
                  outcome = std::move(outcome)]() mutable {
      auto shell = impl.lock();
      if (!shell || shell->windows.empty()) {
        if (outcome) outcome(Error("the page has gone"));
        return;
      }
      // The outcome is the first failure, once every window has answered.
      struct Tally {
        std::size_t waiting;
        Result<void> result;
        Outcome outcome;
      };
      // One tally is shared by the callbacks of all windows. The count is fixed before the first
      // delivery, so a window that answers at once cannot end it early: with two windows it goes
      // 2, 1, 0 and the outcome fires at 0.
      auto tally = std::make_shared<Tally>(Tally{shell->windows.size(), {}, std::move(outcome)});
      for (const auto& w : shell->windows) {
        w->deliver_event(event, payload, [tally](Result<void> r) {
          // Only a result that is still a success is replaced, which keeps the first failure and
          // drops later ones.
          if (!r && tally->result) tally->result = std::move(r);
          if (--tally->waiting == 0 && tally->outcome) tally->outcome(std::move(tally->result));
        });
      }
    });
  }

 private:
  std::weak_ptr<Shell::Impl> impl_;
  std::shared_ptr<MainQueue> queue_;
};

}  // namespace

// The policy is built from the member config, as cfg has been moved from by then; config must
// therefore stay declared before security_policy.
Shell::Impl::Impl(ShellConfig cfg)
    : config(std::move(cfg)),
      security_policy(content_security_policy(policy_sources(config))),
      open_outside(launch_default_handler),
      relaunch(relaunch_after_exit),
      queue(make_main_queue()) {
  // Replaces the default store with one that has a timer on the main loop.
  held_chunks = std::make_shared<HeldChunks>(HeldChunks::Options{.timer = wake_on_main_loop});
  const bool unique = !config.application_id.empty();
  // With an id, a second launch activates the running instance; without one, each launch is
  // independent.
  app = gtk_application_new(unique ? config.application_id.c_str() : nullptr,
                            unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), this);

  context = webkit_web_context_new();
  // The web process decodes what the host sends (video, audio, cursor images) while its
  // page can reach the files through the bridge: it runs confined where it can.
  if (auto why = web_sandbox_unavailable()) {
    log::warn(kLogTarget, "web process sandbox cannot start here; the web process runs unconfined", {{"error", *why}});
  } else {
    // WebKit accepts this setting only before the context has started a web process, so it comes
    // ahead of any window.
    webkit_web_context_set_sandbox_enabled(context, TRUE);
  }
  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marks the asset scheme as a secure origin and lets it take part in cross-origin requests,
  // which WebKit does not grant a custom scheme by itself.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

Shell::Impl::~Impl() {
  // The windows are let go first, while the application and context they were created from still
  // exist.
  windows.clear();
  // The handlers carry a raw pointer to this object, so they are cut off in case the application
  // outlives it.
  g_signal_handlers_disconnect_by_data(app, this);
  g_object_unref(context);
  g_object_unref(app);
}

std::string Shell::Impl::start_uri() const {
  return page_origin() + config.window.start_path;
}

void Shell::Impl::startup() {
  // Closing the window only hides it, and there is no dock to quit from.
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate", G_CALLBACK(on_quit_action), this);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit));
  g_object_unref(quit);
  const char* quit_accels[] = {"<Control>q", nullptr};
  gtk_application_set_accels_for_action(app, "app.quit", quit_accels);

  WebWindow::Hooks hooks;
  hooks.invoke = [this](WebWindow& w, InvokeRequest& request) {
    // The origin is looked up for each call, not once per window, because the page shown can
    // change. Dispatch is told whether it matches the shell's own page.
    const std::string origin = w.current_origin();
    if (operations.dispatch(request, Caller{w.label(), origin == page_origin()})) return;
    // The shell's own operations come first, then the program's handler; a command neither one
    // takes is rejected, so the page gets an answer.
    if (command_handler && command_handler(request)) return;
    request.responder.reject(command_not_found(request.command));
  };
  // The handler may set close_prevented on the event, and that flag is the answer to the window.
  // With no handler, nothing is prevented.
  hooks.close_requested = [this](WebWindow& w) {
    if (!window_event_handler) return false;
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    window_event_handler(w, event);
    return event.close_prevented;
  };
  hooks.open_outside = [this](const std::string& url) {
    if (auto opened = open_outside(url); !opened)
      log::warn(kLogTarget, "could not open an outside address", {{"error", opened.error().chain()}});
  };
  // The extra scripts are passed here, so scripts added to the list after startup do not reach
  // this window through this call.
  windows.push_back(WebWindow::create(app, context, config.window, queue, std::move(hooks), extra_scripts));
  add_toolkit_operations(operations, *this);
  // Once, on the main thread, with the window in place and before any page call.
  if (setup_hook) setup_hook(*owner);
  // Loading comes last, so that the page's first calls find the operations and whatever the setup
  // hook installed.
  windows.front()->load(start_uri());
}

void Shell::Impl::activate() {
  // The first activation belongs to the normal start and shows the windows; later ones are
  // reported to the program as a reopen event.
  if (!activated) {
    activated = true;
    for (const auto& w : windows) {
      w->show();
      w->focus();
    }
    return;
  }
  // Launched again while running.
  RunEvent event{RunEvent::Kind::Reopen};
  // True if at least one window is visible, which lets the handler tell a hidden window from one
  // already on screen.
  for (const auto& w : windows) event.has_visible_windows = event.has_visible_windows || w->is_visible();
  if (run_event_handler) run_event_handler(*owner, event);
}

Result<std::unique_ptr<Shell>> Shell::create(ShellConfig config) {
  // The checking form of GTK's initialisation reports a missing display as a failure, where the
  // plain one would end the process.
  if (!gtk_init_check(nullptr, nullptr)) return Error("cannot open the display");
  if (!config.application_id.empty() && !g_application_id_is_valid(config.application_id.c_str()))
    return Error(fmt::format("invalid application id {}", config.application_id));
  return std::unique_ptr<Shell>(new Shell(std::make_shared<Impl>(std::move(config))));
}

// The back pointer is set before run(), because startup and activate dereference it for the hooks.
Shell::Shell(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->owner = this; }

Shell::~Shell() = default;

void Shell::on_command(CommandHandler handler) { impl_->command_handler = std::move(handler); }
void Shell::on_window_event(WindowEventHandler handler) { impl_->window_event_handler = std::move(handler); }
void Shell::on_run_event(RunEventHandler handler) { impl_->run_event_handler = std::move(handler); }
void Shell::on_setup(SetupHook hook) { impl_->setup_hook = std::move(hook); }

// Rebuilds the policy at once. Documents already served keep the one they were sent with, so call
// this before the page loads, for example from the setup hook.
void Shell::set_connect_urls(std::vector<std::string> urls) {
  impl_->config.connect_urls = std::move(urls);
  impl_->security_policy = content_security_policy(policy_sources(impl_->config));
}

Window* Shell::window(std::string_view label) {
  for (const auto& w : impl_->windows) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

std::shared_ptr<EventEmitter> Shell::events() { return std::make_shared<ShellEvents>(impl_, impl_->queue); }

void Shell::post(std::function<void()> closure) { impl_->queue->post(std::move(closure)); }

// The returned function shares ownership of the queue, so it can be kept and called beyond the
// shell's lifetime.
std::function<void(std::function<void()>)> Shell::poster() {
  return [queue = impl_->queue](std::function<void()> closure) { queue->post(std::move(closure)); };
}

std::shared_ptr<HeldChunks> Shell::held_chunks() { return impl_->held_chunks; }

int Shell::run() {
  // No command line is passed on, so GApplication does not parse the program's arguments. An exit
  // code asked for by the page wins over GTK's status.
  const int status = g_application_run(G_APPLICATION(impl_->app), 0, nullptr);
  return impl_->exit_code.value_or(status);
}

void Shell::quit() { g_application_quit(G_APPLICATION(impl_->app)); }

}  // namespace kestrova::shell
