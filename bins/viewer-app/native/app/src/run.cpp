#include "kestrova/app/run.hpp"

#include "kestrova/app/app_context.hpp"
#include "kestrova/app/cli.hpp"
#include "kestrova/app/command_wiring.hpp"
#include "kestrova/app/log_setup.hpp"
#include "kestrova/app/stack_thread.hpp"
#include "kestrova/app/window_events.hpp"
#include "kestrova/commands/async_runtime.hpp"
#include "kestrova/shell/command_registry.hpp"
#include "kestrova/shell/shell.hpp"
#include "kestrova/state/rurevarav_url.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

namespace kestrova::app {

namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "viewer-app: %s\n", message.c_str());
  std::fflush(stderr);
  std::exit(101);
}

}  // namespace

int run(int argc, char** argv, shell::AssetTable assets) {
  // 1-2. The command line, and the conductor override for this launch.
  auto parsed = parse_command_line(std::vector<std::string>(argv, argv + argc), std::cout, std::cerr);
  if (auto* exit = std::get_if<CliExit>(&parsed)) return exit->status;
  export_overrides(std::get<Cli>(parsed));

  // 3-6. Logging, before anything else can log.
  if (auto installed = install_logging(prepare_logging(process_env(), stderr)); !installed)
    fatal(fmt::format("could not install logging: {}", installed.error().chain()));

  // 7-8. The context, off the main thread's stack.
  std::optional<AppContext> context;
  auto built = run_with_stack(kContextStackBytes, [&] { context.emplace(build_app_context(std::move(assets))); });
  if (!built) {
    if (built.error().is(StackThreadError::Spawn)) fatal("unable to create thread with 8MiB stack");
    fatal(fmt::format("failed to build the generated application context: {}", built.error().message()));
  }

  // 9. The application: one window, the page bridge and its commands.
  shell::ShellConfig config;
  config.application_id = context->config.identifier;
  config.product_name = context->config.product_name;
  config.version = context->config.version_text;
  config.window = context->main_window();
  config.assets = std::move(context->assets);
  // The page talks to the conductor in force; a stored choice is applied once the
  // state is loaded (Shell::set_connect_urls).
  config.connect_urls =
      page_connect_urls(state::rurevarav_url_from_env().value_or(std::string(state::default_rurevarav_url())));
  auto created = shell::Shell::create(std::move(config));
  if (!created) fatal(fmt::format("error while building the application: {}", created.error().chain()));
  shell::Shell& app = **created;

  // Filled by the setup hook, which runs before the page can send anything.
  shell::CommandRegistry commands;
  commands::AsyncRuntime runtime;
  app.on_window_event(on_window_event);
  app.on_run_event([](shell::Shell& s, const shell::RunEvent& event) { on_run_event(event, s.window("main")); });
  app.on_command([&commands](shell::InvokeRequest& request) { return commands.dispatch(request); });
  app.on_setup([&commands, &runtime](shell::Shell& s) {
    install_commands(s, commands, {.env = state::StateEnv::system(), .runtime = runtime.executor()});
  });

  // 10. The main thread belongs to the event loop from here on.
  return app.run();
}

}  // namespace kestrova::app
