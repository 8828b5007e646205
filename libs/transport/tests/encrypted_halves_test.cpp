/*
 * Drives EncryptedSender and EncryptedReceiver over memory pipes and checks the bytes, the error
 * texts and the frame counters kept in the keys. Both ends start from equal keys, so a record
 * opens only while the two counters agree; many cases therefore check the counter as well as the
 * result. The fixture runs each send to completion before the matching receive, which works
 * because its pipe is large enough to hold the records. Cases about broken input write raw bytes
 * or separately sealed records into the pipe and then read them through the normal receiver.
 */
#include "kestrova/e2e_crypto/aead_error.hpp"
#include "kestrova/e2e_crypto/aead_key.hpp"
#include "kestrova/transport/encrypted_receiver.hpp"
#include "kestrova/transport/encrypted_sender.hpp"
#include "kestrova/transport/framing.hpp"
#include "kestrova/transport/testing/memory_pipe.hpp"

#include "run_coro.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <vector>

namespace kestrova::transport {
namespace {
namespace asio = boost::asio;
using e2e_crypto::AeadKey;
using test::run;

AeadKey key_from(std::uint8_t fill) {
  std::array<std::uint8_t, e2e_crypto::KEY_LEN> raw;
  raw.fill(fill);
  return AeadKey::from_raw(raw).value();
}

// The factor 31 is odd, so values repeat only after 256 bytes (3, 34, 65, ...) and a lost or
// shifted byte shows up in the comparison.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + 3);
  return v;
}

// One stream direction: the sender's and the receiver's copy of the same key.
struct EncryptedHalves : ::testing::Test {
  asio::io_context io;
  // 4 MiB, so that a whole record fits and send() can finish with no reader running.
  testing::MemoryPipe pipe = testing::make_memory_pipe(io.get_executor(), 4 << 20);
  AeadKey send_key = key_from(0x21);
  AeadKey recv_key = key_from(0x21);

  Result<void> send(std::span<const std::uint8_t> plaintext) {
    return run(io, EncryptedSender(send_key, *pipe.send).send(plaintext));
  }
  Result<ByteBuffer> recv(std::uint64_t max_len) {
    return run(io, EncryptedReceiver(recv_key, *pipe.recv).recv(max_len));
  }
  // Bypasses the sender's key: the record is framed as it stands and send_key's counter does not
  // move. An ASSERT here ends only this helper, not the calling test.
  void send_record(std::span<const std::uint8_t> record) {
    ASSERT_TRUE(run(io, send_framed(*pipe.send, record)));
  }
};

// Sender and receiver run side by side; frames larger than the pipe's buffer flow through.
TEST_F(EncryptedHalves, FramesRoundTripConcurrently) {
  const std::size_t sizes[] = {0, 1, 1000, 70000, 5};
  // With 4096 bytes of buffer the 70000-byte frame cannot be written in one go, so the sender has
  // to be a coroutine of its own that is suspended while the loop below reads.
  auto small = testing::make_memory_pipe(io.get_executor(), 4096);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    EncryptedSender sender(send_key, *small.send);
    for (std::size_t n : sizes) EXPECT_TRUE(co_await sender.send(pattern(n)));
  }, asio::detached);
  for (std::size_t n : sizes) {
    SCOPED_TRACE(n);
    // A new receiver for each frame is enough, because the position in the sequence is held by
    // recv_key.
    auto got = run(io, EncryptedReceiver(recv_key, *small.recv).recv(1 << 20));
    ASSERT_TRUE(got) << got.error().chain();
    const auto want = pattern(n);
    EXPECT_TRUE(std::equal(got->begin(), got->end(), want.begin(), want.end()));
  }
  // The empty plaintext is a frame too, so five sizes move both counters to 5.
  EXPECT_EQ(send_key.counter(), std::size(sizes));
  EXPECT_EQ(recv_key.counter(), std::size(sizes));
}

TEST_F(EncryptedHalves, RecordOnTheWireIsTagThenCiphertext) {
  ASSERT_TRUE(send(pattern(10)));
  // Reads the frame without decrypting it: 16 bytes of tag plus 10 of ciphertext make 26. Opening
  // it directly with recv_key then shows that the payload is exactly what the key sealed.
  auto frame = run(io, recv_framed(*pipe.recv, 100));
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->size(), 26u);
  auto plain = recv_key.open(*frame);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size(), 10u);
}

// The caller's limit counts plaintext, while the frame check sees the record with its tag. For a
// limit of 65536 the frame may have 65536 + 16 = 65552 bytes; one more plaintext byte gives 65553
// and is refused.
TEST_F(EncryptedHalves, PlaintextLimitAllowsForTheTag) {
  ASSERT_TRUE(send(pattern(65536)));
  auto at_limit = recv(65536);
  ASSERT_TRUE(at_limit) << at_limit.error().chain();
  EXPECT_EQ(at_limit->size(), 65536u);

  ASSERT_TRUE(send(pattern(65537)));
  auto over = recv(65536);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().chain(), "frame exceeds max_len: 65553 > 65552");
  // Only the first frame was opened. The oversized one was refused on its length, before the key
  // was used.
  EXPECT_EQ(recv_key.counter(), 1u);
}

// Adding the 16 tag bytes to 2^64 - 4 would wrap around to 12, and the 19-byte record would then
// be refused. Receiving it shows that the sum stops at the maximum instead.
TEST_F(EncryptedHalves, LimitSaturates) {
  ASSERT_TRUE(send(pattern(3)));
  auto got = recv(std::numeric_limits<std::uint64_t>::max() - 3);
  ASSERT_TRUE(got) << got.error().chain();
  EXPECT_EQ(got->size(), 3u);
}

TEST_F(EncryptedHalves, ExhaustedCounterWritesNothing) {
  send_key.set_counter_for_testing(AeadKey::EXHAUSTED);
  auto r = send(pattern(8));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(),
            "AEAD seal: nonce counter exhausted (2^64 frames in one session); rekey required");
  EXPECT_EQ(send_key.counter(), AeadKey::EXHAUSTED);
  // Ending the stream lets the read below return instead of waiting; its "0 of 4 bytes" proves
  // that the failed seal put nothing on the wire, not even a length prefix.
  ASSERT_TRUE(run(io, pipe.send->finish()));
  auto next = recv(100);
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().chain(), "read length prefix: stream finished early after 0 of 4 bytes");
}

TEST_F(EncryptedHalves, RecordsThatDoNotOpen) {
  constexpr const char* outer = "AEAD open (tampering, wrong key, or out-of-order frame): ";
  struct Row {
    const char* name;
    // Receives a key that starts in the same state as the sealer, so its record would open if it
    // were left unaltered.
    std::vector<std::uint8_t> (*make)(AeadKey& genuine);
    std::string inner;
  } rows[] = {
      {"tampered tag",
       [](AeadKey& k) {
         auto r = k.seal(pattern(40)).value();
         // Index 3 lies in the 16-byte tag; index 30 in the next row is byte 14 of the ciphertext.
         r[3] ^= 0x10;
         return std::vector<std::uint8_t>(r.begin(), r.end());
       },
       "AEAD open failed (tampering, wrong key, or out-of-order frame)"},
      {"tampered ciphertext",
       [](AeadKey& k) {
         auto r = k.seal(pattern(40)).value();
         r[30] ^= 0x01;
         return std::vector<std::uint8_t>(r.begin(), r.end());
       },
       "AEAD open failed (tampering, wrong key, or out-of-order frame)"},
      {"other key",
       [](AeadKey&) {
         auto other = key_from(0x22);
         auto r = other.seal(pattern(40)).value();
         return std::vector<std::uint8_t>(r.begin(), r.end());
       },
       "AEAD open failed (tampering, wrong key, or out-of-order frame)"},
      {"15 bytes", [](AeadKey&) { return pattern(15); }, "ciphertext shorter than AEAD tag length"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    asio::io_context io;
    auto pipe = testing::make_memory_pipe(io.get_executor());
    AeadKey sealer = key_from(0x21), opener = key_from(0x21);
    // Kept apart from sealer, whose counter must still be 0 when it seals the good frame. Sealing
    // the bad record with it would move it to 1, and the good frame would no longer match opener.
    AeadKey probe = key_from(0x21);
    ASSERT_TRUE(run(io, send_framed(*pipe.send, row.make(probe))));
    ASSERT_TRUE(run(io, EncryptedSender(sealer, *pipe.send).send(pattern(7))));

    auto bad = run(io, EncryptedReceiver(opener, *pipe.recv).recv(1000));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().chain(), outer + row.inner);
    EXPECT_EQ(opener.counter(), 0u);
    // A frame that was fully read and refused leaves the stream aligned; the genuine
    // frame after it opens because the counter did not move.
    auto next = run(io, EncryptedReceiver(opener, *pipe.recv).recv(1000));
    ASSERT_TRUE(next) << next.error().chain();
    EXPECT_EQ(next->size(), 7u);
  }
}

// Records larger than one read are decrypted as they arrive, yet a fault anywhere in
// them still refuses the whole record.
TEST_F(EncryptedHalves, LargeRecordIsCheckedAsAWhole) {
  const auto big = pattern(600 << 10);
  AeadKey probe = key_from(0x21);
  auto tampered = probe.seal(big).value();
  // The fault is in the very last byte, so everything before it has been processed by the time the
  // mismatch can be found.
  tampered.back() ^= 0x40;
  send_record(tampered);
  // send_key has sealed nothing yet, so this record uses the same counter value as the tampered
  // one and opens after the refusal.
  ASSERT_TRUE(send(big));

  auto bad = recv(1 << 20);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(e2e_crypto::AeadError::OpenFailed));
  EXPECT_EQ(recv_key.counter(), 0u);
  auto good = recv(1 << 20);
  ASSERT_TRUE(good) << good.error().chain();
  EXPECT_TRUE(std::equal(good->begin(), good->end(), big.begin(), big.end()));
}

// The error text shows which read was cut short. A payload of 100 bytes starts with a separate
// read of the 16-byte tag, hence "10 of 16"; a payload of 12 is shorter than a tag and is read as
// one piece, hence "2 of 12".
TEST_F(EncryptedHalves, StreamEndsInsideAFrame) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* text;
  } rows[] = {
      {"inside the prefix", {0, 0, 0}, "read length prefix: stream finished early after 3 of 4 bytes"},
      {"inside the tag", {0, 0, 0, 100, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       "read payload (100 bytes): stream finished early after 10 of 16 bytes"},
      {"inside a short record", {0, 0, 0, 12, 1, 2},
       "read payload (12 bytes): stream finished early after 2 of 12 bytes"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    asio::io_context io;
    auto pipe = testing::make_memory_pipe(io.get_executor());
    ASSERT_TRUE(run(io, pipe.send->write_all(std::as_bytes(std::span(row.bytes)))));
    ASSERT_TRUE(run(io, pipe.send->finish()));
    AeadKey key = key_from(1);
    auto r = run(io, EncryptedReceiver(key, *pipe.recv).recv(1000));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), row.text);
  }
}

// The counter lives in the key, so a key moved to another stream half keeps counting.
TEST_F(EncryptedHalves, KeyKeepsItsCounterAcrossStreamHalves) {
  auto second = testing::make_memory_pipe(io.get_executor());
  ASSERT_TRUE(send(pattern(4)));
  ASSERT_TRUE(run(io, EncryptedSender(send_key, *second.send).send(pattern(5))));
  // The first frame has to be received first: it moves recv_key to 1, the value under which the
  // frame on the second pipe was sealed.
  ASSERT_TRUE(recv(100));
  auto got = run(io, EncryptedReceiver(recv_key, *second.recv).recv(100));
  ASSERT_TRUE(got) << got.error().chain();
  EXPECT_EQ(got->size(), 5u);
}

}  // namespace
}  // namespace kestrova::transport
