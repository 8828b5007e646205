#include "kestrova/native_ws/native_ws_state.hpp"

#include "frame_connection.hpp"
#include "kestrova/log/log.hpp"
#include "kestrova/native_ws/accept_backoff.hpp"
#include "kestrova/shell/page_origin.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

namespace kestrova::native_ws {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::string_view kTarget = "native_ws";

// A quarter of the descriptors the process may open, up to kMaxOpenConnections: waiting
// connections must not starve the rest of the viewer of descriptors, nor make accepts fail.
std::size_t open_pool_capacity() {
  ::rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxOpenConnections;
  return std::clamp<std::size_t>(limit.rlim_cur / 4, 64, kMaxOpenConnections);
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<NativeWsState> state) {
  AcceptBackoff backoff;
  asio::steady_timer pause(acceptor.get_executor());
  for (;;) {
    auto [ec, socket] =
        co_await acceptor.async_accept(asio::make_strand(acceptor.get_executor()), asio::as_tuple(asio::use_awaitable));
    if (!ec) {
      backoff.on_success();
      const auto ticket = state->pending().add(PendingConnections::socket_peer(socket.native_handle()));
      auto conn_executor = socket.get_executor();
      asio::co_spawn(conn_executor, handle_conn(std::move(socket), ticket, state), asio::detached);
      continue;
    }
    if (ec == asio::error::operation_aborted) co_return;  // the runtime is shutting down
    const auto step = backoff.on_failure();
    if (step.log) log::warn(kTarget, "native ws: accept failed", {{"error", ec.message()}});
    pause.expires_after(step.pause);
    auto [wait_ec] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    if (wait_ec) co_return;
  }
}

}  // namespace

std::shared_ptr<NativeWsState> NativeWsState::start(asio::any_io_executor executor, std::string token) {
  return start_at_for_testing(std::move(executor), std::move(token),
                              tcp::endpoint(asio::ip::address_v4::loopback(), 0));
}

std::shared_ptr<NativeWsState> NativeWsState::start_at_for_testing(asio::any_io_executor executor, std::string token,
                                                                   tcp::endpoint endpoint, int backlog) {
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(backlog, ec);
  if (!ec) {
    // The kernel keeps a connection from us until its first bytes arrive (for a second
    // at most), so most silent ones never reach the pending pools. Best effort only: past
    // the listen backlog it hands them over silent (SYN cookies), and the pools bound those.
    const int silent_secs = 1;
    ::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &silent_secs, sizeof silent_secs);
  }
  if (ec) {
    log::error(kTarget, "native ws: bind failed; fallback disabled", {{"error", ec.message()}});
    return std::shared_ptr<NativeWsState>(new NativeWsState(0, std::move(token)));
  }
  boost::system::error_code port_ec;
  const auto local = acceptor.local_endpoint(port_ec);
  const std::uint16_t port = port_ec ? 0 : local.port();
  auto state = std::shared_ptr<NativeWsState>(new NativeWsState(port, std::move(token)));
  log::info(kTarget, "native decode fallback: WebSocket frame server listening", {{"port", port}});
  asio::co_spawn(executor, accept_loop(std::move(acceptor), state), asio::detached);
  return state;
}

NativeWsState::NativeWsState(std::uint16_t port, std::string token)
    : port_(port),
      token_(std::move(token)),
      origin_(shell::page_origin()),
      request_proof_(token_),
      pending_(open_pool_capacity(), kMaxPageConnections, token_) {}

nlohmann::json NativeWsState::info() const { return {{"port", port_}, {"token", token_}}; }

std::optional<FrameSender> NativeWsState::frame_sender(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  const auto it = clients_.find(session_id);
  if (it == clients_.end()) return std::nullopt;
  return it->second;
}

void NativeWsState::register_client(const std::string& session_id, const FrameSender& sender) {
  {
    std::lock_guard lock(mutex_);
    clients_.insert_or_assign(session_id, sender);
  }
  log::info(kTarget, "native ws: client connected", {{"session_id", session_id}});
}

void NativeWsState::unregister_client(const std::string& session_id, const FrameSender& own) {
  std::lock_guard lock(mutex_);
  // A newer client of the same session may have taken the entry; leave it alone then.
  if (const auto it = clients_.find(session_id); it != clients_.end() && it->second.same_queue(own)) {
    clients_.erase(it);
  }
  log::info(kTarget, "native ws: client disconnected", {{"session_id", session_id}});
}

}  // namespace kestrova::native_ws
