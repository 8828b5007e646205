// test-conductor: serves the conductor routes the core uses, for trying the viewer
// or a test by hand against a conductor that is fully under control.
//
//   test-conductor                          # http://127.0.0.1:<ephemeral port>
//   test-conductor --port 8090 --user ann@example.com:secret
//   test-conductor --tls --root-out /tmp/root.pem
//
// It prints the base URL and runs until interrupted.

#include "kestrova/test_conductor/test_conductor.hpp"

#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>

#include <csignal>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  using namespace kestrova::test_conductor;

  CLI::App app("A conductor for tests: sign-in, sign-up, sign-out and device sessions");
  TestConductorOptions options;
  std::string root_out;
  std::vector<std::string> users;
  SessionOffer offer;
  std::string fingerprint;
  app.add_flag("--tls", options.tls, "Serve HTTPS with a throw-away test root");
  app.add_option("--root-out", root_out, "Write the test root certificate (PEM) to this file");
  app.add_option("--port", options.port, "Port on 127.0.0.1 (default: ephemeral)");
  app.add_option("--prefix", options.path_prefix, "Path the routes sit below, e.g. /conductor");
  app.add_option("--user", users, "An account EMAIL:PASSWORD (repeatable)");
  app.add_option("--relay-addr", offer.relay_addr, "Relay address handed out with a session");
  app.add_option("--relay-fingerprint", fingerprint, "Relay certificate fingerprint (hex)");
  CLI11_PARSE(app, argc, argv);
  if (!fingerprint.empty()) offer.tls_fingerprint = fingerprint;

  TestConductor conductor(options);
  conductor.set_session_offer(offer);
  for (const auto& u : users) {
    auto colon = u.find(':');
    if (colon == std::string::npos) {
      std::cerr << "--user wants EMAIL:PASSWORD\n";
      return 2;
    }
    conductor.add_user(u.substr(0, colon), u.substr(colon + 1));
  }
  if (!root_out.empty()) {
    std::ofstream(root_out) << conductor.root_certificate_pem();
  }
  fmt::print("{}\n", conductor.base_url());
  std::fflush(stdout);

  boost::asio::io_context ioc;
  boost::asio::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([](auto, int) {});
  ioc.run();
  return 0;
}
