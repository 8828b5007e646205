// test-relay: a relay on this machine for trying the viewer and the test host by hand.
//
//   test-relay --bind 127.0.0.1:4433
//   → prints the address and the certificate fingerprint to pin, then serves until killed.

#include "kestrova/test_relay/test_relay.hpp"

#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>

#include <charconv>
#include <cstdio>

int main(int argc, char** argv) {
  CLI::App app{"Relay for tests: pairs a host and a viewer and pipes their streams"};
  std::string bind_ip = "127.0.0.1";
  unsigned short bind_port = 0;
  app.add_option("--ip", bind_ip, "address to bind");
  app.add_option("--port", bind_port, "UDP port to bind (0: any)");
  CLI11_PARSE(app, argc, argv);

  boost::asio::io_context io;
  kestrova::test_relay::RelayOptions options;
  options.bind = {boost::asio::ip::make_address(bind_ip), bind_port};
  auto relay = kestrova::test_relay::TestRelay::start(io.get_executor(), options);
  if (!relay) {
    std::fprintf(stderr, "test-relay: %s\n", relay.error().chain().c_str());
    return 1;
  }
  std::string fp;
  for (auto b : (*relay)->fingerprint()) fp += fmt::format("{:02x}", b);
  const auto addr = (*relay)->address();
  std::printf("address %s:%u\nfingerprint %s\n", addr.address().to_string().c_str(), addr.port(), fp.c_str());
  std::fflush(stdout);

  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](auto, int) { io.stop(); });
  io.run();
  return 0;
}
