#include "kestrova/viewer_core/p2p_probe.hpp"

#include "kestrova/transport/local_candidates.hpp"
#include "kestrova/viewer_core/log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

namespace kestrova::viewer_core {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kCloseCode = 0;

// The sort key: family, then the address as a big-endian number, then the port.
auto sort_key(const SocketAddr& a) {
  std::array<std::uint8_t, 16> bytes{};
  const bool v6 = a.address().is_v6();
  if (v6) {
    bytes = a.address().to_v6().to_bytes();
  } else {
    const auto b4 = a.address().to_v4().to_bytes();
    std::copy(b4.begin(), b4.end(), bytes.begin());
  }
  return std::make_tuple(v6, bytes, a.port());
}

asio::awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

// One candidate: a connection once the handshake completes, else nothing. A refusal, a
// failed or timed-out handshake and an address the socket cannot reach all look alike.
asio::awaitable<DirectConnection> dial(transport::QuicEndpoint endpoint, SocketAddr candidate) {
  std::string server_name(kDirectServerName);
  auto conn = co_await endpoint.connect(candidate, std::move(server_name), transport::CertificateCheck::Unpinned);
  if (!conn) co_return std::nullopt;
  co_return std::move(*conn);
}

// The running dial tasks, whose results come out in the order they finish. Dropping the
// set cancels every task still running; a connection one of them produces after that is
// dropped, which closes it.
class DialSet {
 public:
  DialSet(const asio::any_io_executor& ex, const transport::QuicEndpoint& endpoint,
          const std::vector<SocketAddr>& candidates)
      : results_(std::make_shared<Results>(ex, candidates.size())), size_(candidates.size()) {
    for (const auto& candidate : candidates) {
      auto signal = std::make_shared<asio::cancellation_signal>();
      signals_.push_back(signal);
      // The handler keeps the signal alive for as long as the dial may look at it.
      auto on_done = [results = results_, signal](std::exception_ptr, DirectConnection conn) {
        (void)results->try_send(boost::system::error_code{}, std::move(conn));
      };
      asio::co_spawn(ex, dial(endpoint, candidate),
                     asio::bind_cancellation_slot(signal->slot(), std::move(on_done)));
    }
  }
  DialSet(const DialSet&) = delete;
  DialSet& operator=(const DialSet&) = delete;
  ~DialSet() {
    results_->close();
    for (auto& s : signals_) s->emit(asio::cancellation_type::terminal);
  }

  std::size_t size() const { return size_; }

  // The next finished task's result; nothing at all when the wait was cancelled.
  asio::awaitable<std::optional<DirectConnection>> next() {
    auto [ec, conn] = co_await results_->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    co_return std::move(conn);
  }

 private:
  using Results = asio::experimental::channel<void(boost::system::error_code, DirectConnection)>;
  std::shared_ptr<Results> results_;
  std::vector<std::shared_ptr<asio::cancellation_signal>> signals_;
  std::size_t size_;
};

// The first dialled connection, skipping dials that produced nothing.
asio::awaitable<DirectConnection> dial_half(DialSet& dials) {
  for (std::size_t left = dials.size(); left > 0; --left) {
    auto result = co_await dials.next();
    if (!result) co_return std::nullopt;
    if (*result) co_return std::move(*result);
  }
  co_return std::nullopt;
}

// Lets the endpoint take incoming connections from the candidates only while it lasts;
// an admitted connection nobody took is closed when it ends.
class Admission {
 public:
  Admission(const transport::QuicEndpoint& endpoint, const std::vector<SocketAddr>& candidates)
      : endpoint_(endpoint) {
    endpoint_.set_admitted_peers(candidates);
  }
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;
  ~Admission() { endpoint_.clear_admitted_peers(); }

 private:
  transport::QuicEndpoint endpoint_;
};

// One admitted connection, or none when its handshake failed: the half does not go back
// to waiting. Others are refused by the endpoint before they reach us.
asio::awaitable<DirectConnection> accept_half(const transport::QuicEndpoint& endpoint,
                                              const std::vector<SocketAddr>& candidates) {
  Admission admission(endpoint, candidates);
  auto conn = co_await endpoint.accept();
  if (!conn) co_return std::nullopt;
  co_return std::move(*conn);
}

// `half`, or nothing once `deadline` has passed (the half is then cancelled).
asio::awaitable<DirectConnection> until(asio::awaitable<DirectConnection> half,
                                        steady_clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto expired = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto first = co_await (std::move(half) || std::move(expired));
  if (first.index() != 0) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

std::uint64_t elapsed_ms(steady_clock::time_point start) {
  const auto d = steady_clock::now() - start;
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

void sort_candidates(std::vector<SocketAddr>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const SocketAddr& a, const SocketAddr& b) { return sort_key(a) < sort_key(b); });
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
}

asio::awaitable<PunchOutcome> punch_both_multi(const transport::QuicEndpoint& endpoint,
                                               const std::vector<SocketAddr>& candidates,
                                               steady_clock::time_point deadline) {
  DialSet dials(co_await asio::this_coro::executor, endpoint, candidates);
  auto dialing = until(dial_half(dials), deadline);
  auto accepting = until(accept_half(endpoint, candidates), deadline);
  auto both = co_await (std::move(dialing) && std::move(accepting));
  co_return PunchOutcome{std::move(std::get<0>(both)), std::move(std::get<1>(both))};
}

asio::awaitable<DirectConnection> probe_direct_path_multi(transport::QuicEndpoint endpoint,
                                                          std::vector<SocketAddr> candidates,
                                                          std::chrono::milliseconds half_limit) {
  sort_candidates(candidates);
  if (candidates.empty()) co_return std::nullopt;
  const auto start = steady_clock::now();
  const std::uint64_t count = candidates.size();

  auto outcome = co_await punch_both_multi(endpoint, candidates, start + half_limit);
  // An aborted probe reports nothing; its connections go with it.
  if (co_await cancelled()) co_return std::nullopt;

  DirectConnection chosen;
  std::string_view picked;
  if (outcome.dialed && outcome.accepted) {
    outcome.accepted->close(kCloseCode, "not chosen");
    chosen = std::move(outcome.dialed);
    picked = "dialed";
  } else if (outcome.dialed) {
    chosen = std::move(outcome.dialed);
    picked = "dialed-only";
  } else if (outcome.accepted) {
    chosen = std::move(outcome.accepted);
    picked = "fallback-accepted";
  }

  const auto elapsed = elapsed_ms(start);
  if (chosen) {
    log_info("direct QUIC path established (multi-candidate)",
             field("peer", format_socket_addr(chosen->remote_address())), field("candidates", count),
             field("elapsed_ms", elapsed), field("picked", picked));
  } else {
    log_info("direct QUIC path unavailable \u2014 staying on relay", field("candidates", count),
             field("elapsed_ms", elapsed));
  }
  co_return chosen;
}

std::optional<ProbeHandle> start_probe(const asio::any_io_executor& ex,
                                       const std::optional<SocketAddr>& host_addr,
                                       const std::vector<SocketAddr>& host_lan,
                                       const transport::QuicEndpoint& endpoint, TaskGuard& guard,
                                       std::chrono::milliseconds half_limit) {
  if (!host_addr) return std::nullopt;
  std::vector<SocketAddr> candidates{*host_addr};
  // The relay's list is dialled only as far as our own would be: a long one must not
  // turn the viewer into a scanner.
  const auto lan = std::min(host_lan.size(), transport::kLocalCandidateCap);
  if (lan < host_lan.size()) {
    log_warn("host candidate list capped", field("total", host_lan.size()), field("cap", lan));
  }
  candidates.insert(candidates.end(), host_lan.begin(), host_lan.begin() + static_cast<std::ptrdiff_t>(lan));
  auto probe = spawn_task(ex, probe_direct_path_multi(endpoint, std::move(candidates), half_limit));
  guard.track(probe.abort_handle());
  return probe;
}

}  // namespace kestrova::viewer_core
