// Stream priority on a real connection over loopback: a small interactive write gets
// past a bulk backlog queued before it and is on the wire before the write returns, and a
// bulk stream still finishes while the higher classes never run dry. Progress is measured
// in bytes and datagrams, never in time.

#include "quic_test_support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <atomic>
#include <map>

namespace kestrova::transport::test {
namespace {

using namespace asio::experimental::awaitable_operators;

struct Lane {
  BiStream local;   // the writing side's stream
  BiStream remote;  // the same stream as the reading side accepted it
};

// Opens one stream per priority, in the order given; each carries one byte first so the
// peer sees it, and is matched to the peer's side by id.
// (GCC 12 mishandles class-type parameters of coroutines: everything comes by reference.)
awaitable<std::vector<Lane>> open_lanes(const QuicConnection& writer, const QuicConnection& reader,
                                        const std::vector<SendPriority>& priorities) {
  std::vector<Lane> lanes;
  const std::array<std::byte, 1> hello{std::byte{1}};
  for (auto p : priorities) {
    auto bi = expect_ok(co_await writer.open_bi(p), "open_bi");
    expect_ok(co_await bi.send->write_all(hello), "first byte");
    lanes.push_back({std::move(bi), {}});
  }
  for (std::size_t i = 0; i < priorities.size(); ++i) {
    auto bi = expect_ok(co_await reader.accept_bi(), "accept_bi");
    std::array<std::byte, 1> first{};
    expect_ok(co_await bi.recv->read_exact(first), "first byte");
    const auto id = bi.recv->id();
    for (auto& lane : lanes)
      if (lane.local.send->id() == id) lane.remote = std::move(bi);
  }
  for (const auto& lane : lanes) EXPECT_TRUE(lane.remote.recv) << "stream " << lane.local.send->id() << " not seen";
  co_return lanes;
}

awaitable<void> write_bytes(SendStream& s, std::size_t total, std::size_t piece) {
  const std::vector<std::byte> data(piece, std::byte{0x5a});
  for (std::size_t done = 0; done < total; done += piece) expect_ok(co_await s.write_all(data), "write");
  expect_ok(co_await s.finish(), "finish");
}

// Reads until the stream ends, keeping `total` up to date and calling `progress` after
// each piece.
awaitable<void> read_to_end(RecvStream& s, std::size_t piece, std::size_t& total,
                            const std::function<void()>& progress) {
  std::vector<std::byte> buf(piece);
  for (;;) {
    if (!co_await s.read_exact(buf)) co_return;
    total += piece;
    progress();
  }
}

namespace overtake {
// Large reads: the reader keeps up with arrivals, so what it has not read yet stays small.
constexpr std::size_t kPiece = 256 * 1024;
constexpr std::size_t kBacklog = 64 * 1024 * 1024;
constexpr std::size_t kWarmUp = 8 * 1024 * 1024;  // the bulk flow is in full swing
constexpr std::size_t kInputEvery = 1024 * 1024;  // of bulk read, once the last input is in
constexpr std::size_t kInputs = 32;
// What may still arrive ahead of an input frame: bulk already in flight, within its
// allowance, and bulk that arrived but was not read yet. Far below what is queued
// behind it at the sender (the stream's 8 MiB send buffer is kept full).
constexpr std::size_t kBound = 1024 * 1024;
}  // namespace overtake

// Input frames written one at a time while a bulk backlog drains: each arrives with
// little bulk data read in between, wherever in the flow it was written.
TEST(QuicPriority, InteractiveWritesOvertakeAQueuedBulkBacklog) {
  using namespace overtake;
  run_async(
      []() -> awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto a = make_endpoint(ex);
        auto b = make_endpoint(ex);
        auto pair = co_await connect_pair(a, b);
        // Bulk opened first: by stream order alone it would come first.
        const std::vector<SendPriority> order{SendPriority::Bulk, SendPriority::Interactive};
        auto lanes = co_await open_lanes(pair.client, pair.server, order);
        auto& bulk = lanes[0];
        auto& input = lanes[1];

        std::size_t bulk_read = 0;
        std::size_t next_input_at = kWarmUp;
        std::optional<std::size_t> written_at;  // bulk read when the input in flight was written
        std::vector<std::size_t> overtaken_by;  // per input: bulk read while it travelled
        const std::vector<std::byte> frame(100, std::byte{0x17});
        auto write_input = [&]() -> awaitable<void> {
          expect_ok(co_await input.local.send->write_all(frame), "input write");
        };
        const std::function<void()> on_bulk = [&] {
          if (bulk_read < next_input_at || written_at || overtaken_by.size() == kInputs) return;
          written_at = bulk_read;
          asio::co_spawn(ex, write_input(), asio::detached);
        };
        auto read_inputs = [&]() -> awaitable<void> {
          std::vector<std::byte> got(frame.size());
          while (overtaken_by.size() < kInputs) {
            expect_ok(co_await input.remote.recv->read_exact(got), "input read");
            overtaken_by.push_back(bulk_read - *written_at);
            written_at.reset();
            next_input_at = bulk_read + kInputEvery;
          }
        };
        auto writing = write_bytes(*bulk.local.send, kBacklog, kPiece);
        auto reading = read_to_end(*bulk.remote.recv, kPiece, bulk_read, on_bulk);
        auto receiving_inputs = read_inputs();
        co_await (std::move(writing) && std::move(reading) && std::move(receiving_inputs));

        EXPECT_EQ(bulk_read, kBacklog);
        EXPECT_EQ(overtaken_by.size(), kInputs);
        if (overtaken_by.empty()) co_return;
        const auto worst = *std::max_element(overtaken_by.begin(), overtaken_by.end());
        EXPECT_LT(worst, kBound) << "an input frame waited behind that much bulk data";
      },
      30s);
}

// Counts the batches handed to the kernel.
class CountingSocket final : public UdpSocket {
 public:
  explicit CountingSocket(std::unique_ptr<UdpSocket> bound) : UdpSocket(std::move(*bound)) {}
  std::error_code send(const ip::udp::endpoint& to, std::span<const std::uint8_t> data,
                       std::size_t segment) override {
    ++sends_;
    return UdpSocket::send(to, data, segment);
  }
  std::size_t sends() const { return sends_; }

 private:
  std::atomic<std::size_t> sends_ = 0;
};

// An interactive write goes out inside the write itself, not in a later turn of the
// endpoint's queue, which a bulk flow keeps busy: by the time the writer resumes, its
// packet is with the kernel.
TEST(QuicPriority, InteractiveWriteIsOnTheWireWhenItReturns) {
  run_async([]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto bound = UdpSocket::bind(ex, {ip::address_v4::loopback(), 0});
    auto* counting = new CountingSocket(std::move(*bound));
    auto a = make_endpoint(ex, EndpointSetup().with_socket(std::unique_ptr<UdpSocket>(counting)));
    auto b = make_endpoint(ex);
    auto pair = co_await connect_pair(a, b);
    const std::vector<SendPriority> order{SendPriority::Interactive};
    auto lanes = co_await open_lanes(pair.client, pair.server, order);
    const std::vector<std::byte> frame(100, std::byte{0x17});
    std::vector<std::byte> got(frame.size());
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      const auto before = counting->sends();
      expect_ok(co_await lanes[0].local.send->write_all(frame), "input write");
      EXPECT_GT(counting->sends(), before);
      expect_ok(co_await lanes[0].remote.recv->read_exact(got), "input read");
      EXPECT_EQ(got, frame);
    }
  });
}

namespace starve {
constexpr std::size_t kPiece = 256 * 1024;
constexpr std::size_t kBulk = 512 * 1024;
constexpr std::size_t kCeiling = 256 * 1024 * 1024;  // per busy stream; reached only if bulk starves
}  // namespace starve

TEST(QuicPriority, BulkFinishesWhileHigherClassesNeverRunDry) {
  using namespace starve;
  run_async(
      []() -> awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto a = make_endpoint(ex);
        auto b = make_endpoint(ex);
        auto pair = co_await connect_pair(a, b);
        const std::vector<SendPriority> order{SendPriority::Interactive, SendPriority::Normal, SendPriority::Bulk};
        auto lanes = co_await open_lanes(pair.client, pair.server, order);

        bool bulk_done = false;
        std::map<std::size_t, std::size_t> written;
        // Writes for as long as the bulk stream has not arrived whole.
        auto keep_busy = [&](std::size_t lane) -> awaitable<void> {
          const std::vector<std::byte> data(kPiece, std::byte{0x33});
          while (!bulk_done && written[lane] < kCeiling) {
            expect_ok(co_await lanes[lane].local.send->write_all(data), "busy write");
            written[lane] += kPiece;
          }
          expect_ok(co_await lanes[lane].local.send->finish(), "busy finish");
        };
        std::array<std::size_t, 3> read{};
        const std::function<void()> nothing = [] {};
        const std::function<void()> bulk_progress = [&] { bulk_done = read[2] == kBulk; };
        auto busy_interactive = keep_busy(0);
        auto busy_normal = keep_busy(1);
        auto writing_bulk = write_bytes(*lanes[2].local.send, kBulk, kPiece);
        auto reading_interactive = read_to_end(*lanes[0].remote.recv, kPiece, read[0], nothing);
        auto reading_normal = read_to_end(*lanes[1].remote.recv, kPiece, read[1], nothing);
        auto reading_bulk = read_to_end(*lanes[2].remote.recv, kPiece, read[2], bulk_progress);
        co_await (std::move(busy_interactive) && std::move(busy_normal) && std::move(writing_bulk) &&
                  std::move(reading_interactive) && std::move(reading_normal) && std::move(reading_bulk));

        EXPECT_TRUE(bulk_done);
        EXPECT_LT(written[0], kCeiling) << "bulk waited until interactive ran dry";
        EXPECT_LT(written[1], kCeiling) << "bulk waited until normal ran dry";
      },
      60s);
}

}  // namespace
}  // namespace kestrova::transport::test
