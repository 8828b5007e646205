#pragma once
// A viewer attempt against the test relay and the test host, all on one io_context.

#include "kestrova/test_host/test_host.hpp"
#include "kestrova/test_relay/test_relay.hpp"
#include "kestrova/viewer_core/run_session.hpp"
#include "../src/session_timings.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace kestrova::viewer_core::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// What the two sinks received, with the time of each event.
struct Recorded {
  std::vector<ViewerEvent> events;
  std::vector<std::chrono::steady_clock::time_point> event_times;
  std::vector<VideoChunk> chunks;

  template <class Case>
  std::size_t count() const {
    std::size_t n = 0;
    for (const auto& e : events) n += e.is<Case>();
    return n;
  }
};

class SessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Short timers keep the failure cases quick.
    ::setenv("KR_IDLE_TIMEOUT_SECS", "2", 1);
    ::setenv("KR_KEEP_ALIVE_SECS", "1", 1);
  }

  void SetUp() override {
    auto r = test_relay::TestRelay::start(io.get_executor());
    ASSERT_TRUE(r) << r.error().chain();
    relay = std::move(*r);
    auto [itx, irx] = make_unbounded_queue<proto::InputEvent>();
    auto [ftx, frx] = make_unbounded_queue<proto::FileStreamClient>();
    input_tx.emplace(std::move(itx));
    input.emplace(std::move(irx));
    file_tx.emplace(std::move(ftx));
    file_ops.emplace(std::move(frx));
  }

  // The peers go while the io_context still runs, so every coroutine of theirs ends.
  void TearDown() override {
    // An attempt still running is dropped first: its tasks (a probe waiting on the
    // endpoint among them) must end while the io_context still runs.
    if (!result) drop.emit(asio::cancellation_type::terminal);
    host.reset();
    relay.reset();
    io.restart();
    io.run_for(50ms);
  }

  // Runs `body` on the io_context until it returns, failing the test after `limit`.
  template <class F>
  void run(F body, std::chrono::milliseconds limit = 20s) {
    bool done = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      co_await body();
      done = true;
    }, [&](std::exception_ptr ep) {
      if (ep) std::rethrow_exception(ep);
    });
    asio::steady_timer guard(io, limit);
    guard.async_wait([&](auto ec) {
      if (!ec && !done) {
        ADD_FAILURE() << "test body did not finish in time";
        io.stop();
      }
    });
    while (!done && !io.stopped()) io.run_one();
    guard.cancel();
    // Let what is in flight (closing connections) settle.
    io.run_for(20ms);
  }

  // Registers the host (by code unless a ticket is given); false when that failed.
  asio::awaitable<bool> start_host(std::optional<std::string> ticket = std::nullopt) {
    test_host::HostOptions o{.relay = relay->address(), .relay_fingerprint = relay->fingerprint()};
    o.direct = host_direct;
    if (ticket) {
      o.ticket = ticket;
    } else {
      o.code = proto::SessionCode::parse("123456789");
    }
    auto h = co_await test_host::TestHost::connect(io.get_executor(), o);
    EXPECT_TRUE(h) << h.error().chain();
    if (!h) co_return false;
    host = std::move(*h);
    co_return true;
  }

  static ViewerAuth code_auth() { return ViewerAuth{ViewerAuth::Code{*proto::SessionCode::parse("123456789"), {}, {}, {}}}; }

  // Starts the attempt; `result` is set when it ends. Cancelling `drop` drops it.
  void start_viewer(ViewerAuth auth, std::optional<RelayFingerprint> fp) {
    auto events = make_event_sink([this](ViewerEvent e) {
      rec.events.push_back(std::move(e));
      rec.event_times.push_back(std::chrono::steady_clock::now());
    });
    auto video = make_video_sink([this](VideoChunk c) { rec.chunks.push_back(std::move(c)); });
    asio::co_spawn(io,
                   [](SessionTest* self, SocketAddr relay_addr, std::optional<RelayFingerprint> fp, ViewerAuth auth,
                      EventSink events, VideoSink video) -> asio::awaitable<void> {
                     auto r = co_await run_session_with_timings(self->timings, relay_addr, fp, std::move(auth),
                                                                std::move(events), std::move(video), *self->input,
                                                                *self->file_ops);
                     self->result.emplace(std::move(r));
                   }(this, relay->address(), fp, std::move(auth), events, video),
                   asio::bind_cancellation_slot(drop.slot(), [this](std::exception_ptr ep) {
                     if (ep) dropped = true;
                   }));
  }
  void start_viewer(ViewerAuth auth) { start_viewer(std::move(auth), relay->fingerprint()); }

  asio::awaitable<bool> wait_result(std::chrono::milliseconds limit = 10s) {
    co_return co_await wait_for([&] { return result.has_value(); }, limit);
  }

  // Polls `pred` every millisecond up to `limit`.
  asio::awaitable<bool> wait_for(std::function<bool()> pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    asio::steady_timer t(io);
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= deadline) co_return false;
      t.expires_after(1ms);
      co_await t.async_wait(asio::use_awaitable);
    }
    co_return true;
  }

  asio::io_context io;
  SessionTimings timings;  // the engine's own unless a test shortens them
  test_host::DirectMode host_direct = test_host::DirectMode::Refuse;
  std::unique_ptr<test_relay::TestRelay> relay;
  std::unique_ptr<test_host::TestHost> host;
  std::optional<QueueSender<proto::InputEvent>> input_tx;
  std::optional<InputQueue> input;
  std::optional<QueueSender<proto::FileStreamClient>> file_tx;
  std::optional<FileOpQueue> file_ops;
  asio::cancellation_signal drop;
  Recorded rec;
  std::optional<Result<void>> result;
  bool dropped = false;
};

}  // namespace kestrova::viewer_core::testing
