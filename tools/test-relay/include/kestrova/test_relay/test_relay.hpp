#pragma once
// A relay for tests and for trying the viewer by hand: pairs a host and a viewer by
// session code or ticket, answers the viewer as scripted, then pipes the signalling
// stream and every later stream between them, frame by frame.
//
//   auto relay = TestRelay::start(io.get_executor(), {});
//   relay->address(); relay->fingerprint();       // what the viewer dials and pins
//   relay->set_viewer_script({RelayStep::error("host offline")});
//
// Not thread-safe: use it from the executor it was started on.

#include "kestrova/error.hpp"
#include "kestrova/proto/relay.hpp"
#include "kestrova/transport/fingerprint.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::test_relay {

using SocketAddr = boost::asio::ip::udp::endpoint;

// One move of the relay towards a joining viewer.
struct RelayStep {
  enum class Kind {
    ViewerJoined,   // the usual first answer
    PeerCandidate,  // the host's address and key; pairs when it is the last step
    Message,        // any RelayHello
    Raw,            // a frame holding exactly `raw`
    Oversize,       // a frame announcing `length` bytes, all sent
    Close,          // close the viewer's connection (code 0, reason "scripted close")
    Reset,          // reset the signalling stream
    Silence,        // say nothing more, keep the connection
  };
  Kind kind = Kind::ViewerJoined;
  std::optional<proto::RelayHello> message{};
  std::string raw{};
  std::uint32_t length = 0;
  // PeerCandidate: replaces the host's address text or LAN candidates.
  std::optional<std::string> addr{};
  std::optional<std::vector<std::string>> local_addrs{};

  static RelayStep joined() { return {}; }
  static RelayStep candidate() { return {.kind = Kind::PeerCandidate}; }
  static RelayStep message_of(proto::RelayHello m) { return {.kind = Kind::Message, .message = std::move(m)}; }
  static RelayStep error(std::string text) {
    return message_of(proto::RelayHello::Error{std::move(text)});
  }
  static RelayStep raw_frame(std::string text) { return {.kind = Kind::Raw, .raw = std::move(text)}; }
  static RelayStep oversize(std::uint32_t len) { return {.kind = Kind::Oversize, .length = len}; }
  static RelayStep close() { return {.kind = Kind::Close}; }
  static RelayStep reset() { return {.kind = Kind::Reset}; }
  static RelayStep silence() { return {.kind = Kind::Silence}; }
};

std::vector<RelayStep> default_viewer_script();

struct RelayOptions {
  SocketAddr bind{boost::asio::ip::make_address("127.0.0.1"), 0};
  // A stingy relay: completes the handshake and keeps the connection alive, but lets
  // its clients open only this many streams, or send only this many bytes.
  std::optional<std::uint64_t> grant_streams{};
  std::optional<std::uint64_t> grant_bytes{};
};

class TestRelay {
 public:
  static Result<std::unique_ptr<TestRelay>> start(boost::asio::any_io_executor ex,
                                                  RelayOptions options = {});
  ~TestRelay();
  TestRelay(const TestRelay&) = delete;
  TestRelay& operator=(const TestRelay&) = delete;

  SocketAddr address() const;
  transport::Fingerprint fingerprint() const;

  // The answers the next joining viewers get (until changed).
  void set_viewer_script(std::vector<RelayStep> script);

  // Every viewer hello received, in order.
  const std::vector<proto::ClientHello>& viewer_hellos() const;
  // Viewer connections not yet closed.
  std::size_t open_viewer_connections() const;
  // Waits (bounded by `timeout`) until `pred` holds; the relay's state changes wake it.
  boost::asio::awaitable<bool> wait_until(std::function<bool()> pred,
                                          std::chrono::milliseconds timeout);

  class Impl;

 private:
  explicit TestRelay(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace kestrova::test_relay
