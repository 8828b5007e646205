// demo-service: a relay, a host streaming a real H.264 picture and a conductor that knows
// a demo user, all on 127.0.0.1, so the viewer can be tried without any outside service.
//
//   demo-service [--port 8090] [--direct-after 2] [--hold-file-pressure]
//   → prints "conductor <url>" and the demo sign-in, then one line per thing the host
//     receives ("host: click 0.500 0.250", "host: typed a", "host: key Tab down alt", ...);
//     runs until interrupted.

#include "demo_console.hpp"
#include "kestrova/test_conductor/test_conductor.hpp"
#include "kestrova/test_host/demo_session.hpp"
#include "kestrova/test_host/test_host.hpp"
#include "kestrova/test_relay/test_relay.hpp"

#include <CLI/CLI.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace asio = boost::asio;
using namespace kestrova;

namespace {

constexpr const char* kTicket = "demo-host-ticket";

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The demo host, again and again: it registers under the ticket the conductor hands
// out (or its session code), serves one viewer, and registers anew once that viewer has
// gone. Its lines start with `name`.
asio::awaitable<void> host_loop(test_host::HostOptions options, test_host::DemoSessionOptions demo, std::string name) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto host = co_await test_host::TestHost::connect(ex, options);
    Result<void> paired = host ? co_await (*host)->wait_paired() : Result<void>(host.error());
    if (paired) {
      say(name + ": paired");
      auto report = [name](const std::string& line) { say(name + ": " + line); };
      // A viewer that closes the connection ends the session as much as one that ends
      // its stream; the demo goes on for the next one either way.
      auto ran = co_await test_host::run_demo_session(**host, demo, report);
      if (!ran) say(name + ": viewer left: " + ran.error().chain());
    } else {
      say(name + ": no viewer: " + paired.error().chain());
    }
    if (host) (*host)->close_connection("demo session over");
    asio::steady_timer pause(ex, std::chrono::milliseconds(200));
    co_await pause.async_wait(asio::use_awaitable);
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Demo service: relay, demo host and conductor on 127.0.0.1"};
  std::uint16_t port = 0;
  std::string email = "demo@kestrova.test", password = "demo-password";
  int fps = 30;
  app.add_option("--port", port, "conductor port on 127.0.0.1 (default: any)");
  app.add_option("--email", email, "the demo user's e-mail");
  app.add_option("--password", password, "the demo user's password");
  app.add_option("--fps", fps, "the demo host's frame rate")->check(CLI::Range(1, 60));
  int width = 1280, height = 720;
  bool wall_clock_pts = false;
  app.add_option("--width", width, "picture width")->check(CLI::Range(64, 3840));
  app.add_option("--height", height, "picture height")->check(CLI::Range(64, 2160));
  app.add_flag("--wall-clock-pts", wall_clock_pts, "video pts are the wall clock at encoding (benchmarks)");
  bool hold_file_pressure = false;
  app.add_flag("--hold-file-pressure", hold_file_pressure,
               "the host reports file pressure 255 for the whole of every download (tests, benchmarks)");
  double direct_after = 2;
  app.add_option("--direct-after", direct_after,
                 "seconds of video over the relay before the host moves it onto the viewer's direct dial "
                 "(negative: never)")
      ->check(CLI::Range(-1.0, 4.0));
  std::string code_host;
  app.add_option("--code-host", code_host,
                 "also a demo host under this session code, for \"Connect by code\" (any password)");
  CLI11_PARSE(app, argc, argv);
  std::optional<proto::SessionCode> second_code;
  if (!code_host.empty()) {
    second_code = proto::SessionCode::parse(code_host);
    if (!second_code) {
      std::fprintf(stderr, "demo-service: --code-host wants nine digits\n");
      return 2;
    }
  }

  asio::io_context io;
  auto relay = test_relay::TestRelay::start(io.get_executor(), {});
  if (!relay) {
    std::fprintf(stderr, "demo-service: %s\n", relay.error().chain().c_str());
    return 1;
  }
  std::string fingerprint;
  for (auto b : (*relay)->fingerprint()) fingerprint += fmt::format("{:02x}", b);
  const auto relay_addr = (*relay)->address();

  test_conductor::TestConductor conductor({.port = port, .cors_origins = {"kestrova://localhost"}});
  const auto demo_user = conductor.add_user(email, password, "Demo Administrator");
  const auto org = conductor.add_org(email, "Demo organisation", {});
  const auto demo_host = conductor.add_device(org, demo::demo_host_seed());
  demo::seed_demo_console(conductor, org, demo_user, demo_host);
  conductor.set_session_offer({.relay_addr = fmt::format("127.0.0.1:{}", relay_addr.port()),
                               .relay_display_name = "Demo relay",
                               .tls_fingerprint = fingerprint,
                               .ticket = kTicket});

  // The host's files live in a folder of their own, gone when the service ends.
  std::string folder_template = (std::filesystem::temp_directory_path() / "kr-demo-host-XXXXXX").string();
  if (::mkdtemp(folder_template.data()) == nullptr) {
    std::fprintf(stderr, "demo-service: cannot make the host's folder\n");
    return 1;
  }
  const std::filesystem::path folder = folder_template;

  // On loopback the viewer's direct dial reaches the host, which takes it as a real host would.
  test_host::HostOptions host{.relay = relay_addr,
                              .relay_fingerprint = (*relay)->fingerprint(),
                              .ticket = kTicket,
                              .direct = direct_after < 0 ? test_host::DirectMode::Refuse : test_host::DirectMode::Migrate};
  test_host::DemoSessionOptions demo{
      .width = width, .height = height, .fps = fps, .wall_clock_pts = wall_clock_pts, .folder = folder};
  if (hold_file_pressure) demo.file_pressure = test_host::FilePressure::HeldDuringDownloads;
  if (direct_after >= 0) demo.direct_after = std::chrono::milliseconds(static_cast<long>(direct_after * 1000));
  asio::co_spawn(io, host_loop(host, demo, "host"), asio::detached);
  if (second_code) {
    auto by_code = host;
    by_code.ticket.reset();
    by_code.code = *second_code;
    asio::co_spawn(io, host_loop(by_code, demo, "code host"), asio::detached);
  }

  say("conductor " + conductor.base_url());
  say("host files in " + folder.string());
  say(fmt::format("sign in as {} with the password {}", email, password));

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](auto, int) { io.stop(); });
  io.run();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
