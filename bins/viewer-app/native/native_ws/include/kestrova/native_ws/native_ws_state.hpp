#pragma once
// The local frame server: a WebSocket server on 127.0.0.1 at a port the system picks,
// carrying the JPEG pictures of the native decode fallback to the page, one connection
// per session, admitted by a token made anew at every launch.
//
//   auto token = native_ws::make_launch_token();
//   auto state = native_ws::NativeWsState::start(runtime.get_executor(), std::move(token));
//   state->info();                        // {"port": 40123, "token": "..."} for native_ws_info
//   state->frame_sender("session-1");     // from an encode thread, on every pass
//
// A client connects to ws://127.0.0.1:<port>/<token>?session=<id> from the page's own
// origin: the token comes first in the request, at a fixed place, so the first bytes tell
// the page's connection from any other (see request_proof.hpp). Bytes that cannot start
// such a request, a wrong token included, close the connection at once without an answer;
// a missing session id or another Origin is refused with HTTP 403 before the upgrade. The
// token is compared in constant time and the request target, which holds it, is never
// logged. Connections wait for admission a few seconds at most, in two pools: the page's,
// of kMaxPageConnections places that only a connection proven by its token takes, and an
// open pool of many more where the oldest is dropped for a newcomer (see
// pending_connections.hpp).

#include "kestrova/native_ws/frame_queue.hpp"
#include "kestrova/native_ws/pending_connections.hpp"
#include "kestrova/native_ws/request_proof.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestrova::native_ws {

// Capacity of each client's frame queue.
inline constexpr std::size_t kClientQueueMessages = 2;
// The page's connections between their proof and their admission; the page opens one
// per session.
inline constexpr std::size_t kMaxPageConnections = 16;
// Other connections that have not been admitted yet: as many as the descriptor limit
// comfortably allows, since the page's connection is dropped only if this many arrive
// during its gap before the request.
inline constexpr std::size_t kMaxOpenConnections = 1024;

class NativeWsState : public std::enable_shared_from_this<NativeWsState> {
 public:
  // Binds 127.0.0.1:0 and hands the accept loop to `executor`. Never fails: after a failed
  // bind the state has port 0, nothing listens and frame_sender() always returns nothing.
  static std::shared_ptr<NativeWsState> start(boost::asio::any_io_executor executor, std::string token);
  // The same on another address (for tests that need a bind to fail) and with another
  // listen backlog (a short one lets a test overflow it with few descriptors).
  static std::shared_ptr<NativeWsState> start_at_for_testing(
      boost::asio::any_io_executor executor, std::string token, boost::asio::ip::tcp::endpoint endpoint,
      int backlog = boost::asio::socket_base::max_listen_connections);

  NativeWsState(const NativeWsState&) = delete;
  NativeWsState& operator=(const NativeWsState&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  // The one Origin admitted: the embedded page's.
  const std::string& origin() const { return origin_; }
  // The answer of native_ws_info: {"port": <u16>, "token": <text>}.
  nlohmann::json info() const;

  // The sender of the client connected for `session_id`, if any. Any thread.
  std::optional<FrameSender> frame_sender(const std::string& session_id) const;

  // Used by the connection tasks.
  void register_client(const std::string& session_id, const FrameSender& sender);
  void unregister_client(const std::string& session_id, const FrameSender& own);
  PendingConnections& pending() { return pending_; }
  const RequestProof& request_proof() const { return request_proof_; }

 private:
  NativeWsState(std::uint16_t port, std::string token);

  const std::uint16_t port_;
  const std::string token_;
  const std::string origin_;
  const RequestProof request_proof_;
  PendingConnections pending_;
  mutable std::mutex mutex_;
  std::map<std::string, FrameSender, std::less<>> clients_;
};

}  // namespace kestrova::native_ws
