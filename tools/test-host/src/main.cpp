// test-host: a host that registers with a relay and streams scripted video.
//
//   test-host --relay-port 4433 --fingerprint <64 hex> --code 123456789
//             --frames 600 --size 20000 --fps 60 --keyframe-every 60
//   → waits for a viewer, sends the frames, prints every input event it receives.
//   --direct migrate   → first takes the viewer's direct dial and moves video onto it
//                        (also refuse, connect-only, marker-only, marker-twice).
//   --demo             → streams the demo picture as H.264 instead (see demo_session.hpp)
//   --files DIR        → with --demo, serves file operations on DIR; --hold-file-pressure
//                        reports pressure 255 for the whole of every download

#include "kestrova/test_host/demo_session.hpp"
#include "kestrova/test_host/test_host.hpp"
#include "kestrova/proto/json.hpp"

#include <CLI/CLI.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>
#include <map>
#include <string>

namespace asio = boost::asio;
using namespace kestrova;

// Returns 2 for a fingerprint that does not parse and 1 when registering or pairing fails. Errors
// of the direct path, the demo or the video are printed and leave the exit code at 0.
int main(int argc, char** argv) {
  CLI::App app{"Host for tests: registers with a relay and streams scripted video"};
  std::string relay_ip = "127.0.0.1", fingerprint, code, ticket;
  unsigned short relay_port = 0;
  std::size_t frames = 600, size = 20000, keyframe_every = 60;
  double fps = 60;
  app.add_option("--relay-ip", relay_ip, "relay address");
  app.add_option("--relay-port", relay_port, "relay UDP port")->required();
  app.add_option("--fingerprint", fingerprint, "relay certificate SHA-256, 64 hex digits")->required();
  app.add_option("--code", code, "session code to register");
  app.add_option("--ticket", ticket, "ticket to register with instead of a code");
  app.add_option("--frames", frames, "video frames to send");
  app.add_option("--size", size, "bytes per video frame");
  app.add_option("--fps", fps, "frames per second (0: as fast as possible)");
  app.add_option("--keyframe-every", keyframe_every, "keyframe period in frames");
  bool demo = false;
  app.add_flag("--demo", demo, "stream the demo picture (real H.264, 1280x720 at 30 fps)");
  std::string files;
  app.add_option("--files", files, "with --demo: serve file operations on this folder");
  bool hold_file_pressure = false;
  app.add_flag("--hold-file-pressure", hold_file_pressure,
               "with --files: report file pressure 255 for the whole of every download");
  test_host::DirectMode direct = test_host::DirectMode::Refuse;
  const std::map<std::string, test_host::DirectMode> direct_modes{
      {"refuse", test_host::DirectMode::Refuse},
      {"migrate", test_host::DirectMode::Migrate},
      {"connect-only", test_host::DirectMode::ConnectOnly},
      {"marker-only", test_host::DirectMode::MarkerOnly},
      {"marker-twice", test_host::DirectMode::MarkerTwice},
  };
  // The transformer turns the names into enum values, ignoring case, and makes any other text a
  // parse error.
  app.add_option("--direct", direct, "what to do about a direct path to the viewer")
      ->transform(CLI::CheckedTransformer(direct_modes, CLI::ignore_case));
  // The macro returns from main itself on a bad argument or on --help, so the code below sees
  // checked options.
  CLI11_PARSE(app, argc, argv);

  auto fp = transport::parse_fingerprint_hex(fingerprint);
  if (!fp) {
    std::fprintf(stderr, "test-host: %s\n", fp.error().chain().c_str());
    return 2;
  }
  // make_address takes numeric addresses; host names are not resolved.
  test_host::HostOptions options{.relay = {asio::ip::make_address(relay_ip), relay_port},
                                 .relay_fingerprint = *fp,
                                 .direct = direct};
  // A ticket wins over a code. A code that does not parse is no error: options.code stays as it
  // was, and the code printed after registering is the one the relay answered with.
  if (!ticket.empty()) {
    options.ticket = ticket;
  } else if (auto c = proto::SessionCode::parse(code)) {
    options.code = *c;
  }

  asio::io_context io;
  int rc = 0;
  // co_spawn gets the lambda itself, not its awaitable, and so keeps the closure alive while the
  // coroutine runs. The captured references point at locals of main, which outlast io.run().
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto host = co_await test_host::TestHost::connect(io.get_executor(), options);
    if (!host) {
      std::fprintf(stderr, "test-host: %s\n", host.error().chain().c_str());
      rc = 1;
      co_return;
    }
    std::printf("registered as %s; waiting for a viewer\n", (*host)->code().display().c_str());
    // Through a pipe stdout is block buffered, so without the flush a reader would not see the
    // code while the host waits for its viewer.
    std::fflush(stdout);
    if (auto p = co_await (*host)->wait_paired(); !p) {
      std::fprintf(stderr, "test-host: %s\n", p.error().chain().c_str());
      rc = 1;
      co_return;
    }
    std::printf("paired\n");
    // A failed switch is reported but not fatal: the video then goes over the relay.
    if (direct != test_host::DirectMode::Refuse) {
      auto moved = co_await (*host)->go_direct();
      std::printf("direct path: %s\n", moved ? "ok" : moved.error().chain().c_str());
    }
    if (demo) {
      // With no --files the folder is empty, and run_demo_session starts no file service.
      test_host::DemoSessionOptions session{.folder = files};
      if (hold_file_pressure) session.file_pressure = test_host::FilePressure::HeldDuringDownloads;
      auto ran = co_await test_host::run_demo_session(**host, session, [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
      });
      std::printf("demo done: %s\n", ran ? "ok" : ran.error().chain().c_str());
      co_return;
    }
    test_host::VideoPlan plan{.count = frames, .size = size, .keyframe_every = keyframe_every};
    // Whole microseconds, the fraction dropped: 60 fps gives 16666. With --fps 0 the plan keeps
    // its default interval.
    if (fps > 0) plan.interval = std::chrono::microseconds(static_cast<long>(1e6 / fps));
    auto sent = co_await (*host)->send_video(plan);
    std::printf("video done: %s\n", sent ? "ok" : sent.error().chain().c_str());
    std::size_t shown = 0;
    // The predicate also does the printing. wait_until calls it at once, which shows the inputs
    // that came in during send_video, and again after each wake-up; `shown` remembers how far it
    // got, so an input is printed once.
    co_await (*host)->wait_until([&] {
      for (; shown < (*host)->inputs().size(); ++shown) {
        const auto& in = (*host)->inputs()[shown];
        std::printf("input #%llu %s\n", static_cast<unsigned long long>(in.counter),
                    proto::to_json(in.event).c_str());
      }
      std::fflush(stdout);
      return (*host)->primary_finished();
    }, std::chrono::hours(24));
  }, asio::detached);
  // Runs the coroutine above and the host's background readers on this one thread, and returns
  // when no work is left.
  io.run();
  return rc;
}
