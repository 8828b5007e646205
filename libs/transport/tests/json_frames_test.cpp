/*
 * Checks JSON messages carried in frames, both plain and encrypted. Plain messages go through
 * send_json and recv_json; encrypted ones add a seal and an open around the same text, with one
 * key for each direction end. The tests often replace one side by the lower layer, framing text by
 * hand or reading the raw frame, so that a failure can be pinned to the writer or to the reader.
 * Expected texts come from proto's own to_json and from_json instead of being written out.
 */
#include "kestrova/e2e_crypto/aead_key.hpp"
#include "kestrova/proto/json.hpp"
#include "kestrova/proto/relay.hpp"
#include "kestrova/transport/encrypted_receiver.hpp"
#include "kestrova/transport/encrypted_sender.hpp"
#include "kestrova/transport/framing.hpp"
#include "kestrova/transport/testing/memory_pipe.hpp"

#include "run_coro.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <string>

namespace kestrova::transport {
namespace {
namespace asio = boost::asio;
using e2e_crypto::AeadKey;
using proto::ClientHello;
using proto::RelayHello;
using test::run;

// The result only views the text, so the string passed in must outlive its use.
std::span<const std::uint8_t> bytes(std::string_view s) { return detail::text_bytes(s); }

AeadKey key_from(std::uint8_t fill) {
  std::array<std::uint8_t, e2e_crypto::KEY_LEN> raw;
  raw.fill(fill);
  return AeadKey::from_raw(raw).value();
}

// Builds the same message on each call, so a test can send one and compare with another.
ClientHello join() {
  ClientHello::JoinViewer j;
  j.protocol_version = ClientHello::kViewerProtocolVersion;
  j.code = proto::SessionCode::parse("123-456-789").value();
  j.e2e_pubkey.fill(7);
  j.local_addrs = {"192.168.1.4:5000"};
  return j;
}

struct JsonFrames : ::testing::Test {
  asio::io_context io;
  testing::MemoryPipe pipe = testing::make_memory_pipe(io.get_executor(), 1 << 20);
};

TEST_F(JsonFrames, SendJsonWritesOneCompactFrame) {
  // The frame is read back without any JSON parsing, so the comparison covers the exact text: an
  // extra space or line break would fail it.
  ASSERT_TRUE(run(io, send_json(*pipe.send, join())));
  auto payload = run(io, recv_framed(*pipe.recv, 65536));
  ASSERT_TRUE(payload);
  EXPECT_EQ(detail::bytes_text(*payload), proto::to_json(join()));
}

TEST_F(JsonFrames, RecvJsonTakesOneValueWithSurroundingWhitespace) {
  struct Row {
    const char* name;
    std::string text;
    bool ok;
  } rows[] = {
      {"bare", R"({"type":"ViewerJoined"})", true},
      {"spaces and newlines", " \n {\"type\":\"ViewerJoined\"}\r\n ", true},
      {"trailing character", R"({"type":"ViewerJoined"}x)", false},
      {"second value", R"({"type":"ViewerJoined"} {})", false},
  };
  // The rows share one pipe. A row that is refused must still have consumed its whole frame,
  // otherwise the next row would start in the middle of old data.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(run(io, send_framed(*pipe.send, bytes(row.text))));
    auto msg = run(io, recv_json<RelayHello>(*pipe.recv, 65536));
    ASSERT_EQ(msg.has_value(), row.ok);
    if (row.ok) {
      EXPECT_EQ(*msg, RelayHello(RelayHello::ViewerJoined{}));
    } else {
      // The reader's own error, with nothing added.
      EXPECT_EQ(msg.error().chain(), proto::from_json<RelayHello>(row.text).error().chain());
    }
  }
}

TEST_F(JsonFrames, RecvJsonKeepsTheFramingLimit) {
  // The text is well-formed JSON of 70029 bytes: 27 before the run of letters, 70000 letters and 2
  // after it. Its length alone is therefore the reason for the refusal.
  const std::string big = R"({"type":"Error","message":")" + std::string(70000, 'a') + R"("})";
  ASSERT_TRUE(run(io, send_framed(*pipe.send, bytes(big))));
  auto msg = run(io, recv_json<RelayHello>(*pipe.recv, 65536));
  ASSERT_FALSE(msg);
  EXPECT_EQ(msg.error().chain(), fmt::format("frame exceeds max_len: {} > 65536", big.size()));
}

TEST_F(JsonFrames, EncryptedJsonRoundTrip) {
  // Two keys with equal contents stand for the two ends; each counts its own frames, so both reach
  // 1.
  AeadKey send_key = key_from(3), recv_key = key_from(3);
  const ClientHello hello = join();
  ASSERT_TRUE(run(io, EncryptedSender(send_key, *pipe.send).send_json(hello)));
  auto got = run(io, EncryptedReceiver(recv_key, *pipe.recv).recv_json_with_max<ClientHello>(4096));
  ASSERT_TRUE(got) << got.error().chain();
  EXPECT_EQ(*got, hello);
  EXPECT_EQ(send_key.counter(), 1u);
  EXPECT_EQ(recv_key.counter(), 1u);
}

TEST_F(JsonFrames, EncryptedJsonWithTrailingCharactersFails) {
  AeadKey send_key = key_from(3), recv_key = key_from(3);
  const std::string text = R"({"type":"ViewerJoined"} x)";
  // Uses send() and not send_json(), since the latter could not produce text with something after
  // the value.
  ASSERT_TRUE(run(io, EncryptedSender(send_key, *pipe.send).send(bytes(text))));
  auto got = run(io, EncryptedReceiver(recv_key, *pipe.recv).recv_json_with_max<RelayHello>(4096));
  ASSERT_FALSE(got);
  // Unlike the plain recv_json, the encrypted path adds a context of its own. message() gives that
  // outer text, while root_cause() still leads to the parser's error.
  EXPECT_EQ(got.error().message(), "deserialize JSON from decrypted frame");
  EXPECT_EQ(got.error().root_cause(), proto::from_json<RelayHello>(text).error().root_cause());
  EXPECT_EQ(recv_key.counter(), 1u);  // the frame itself opened
}

TEST_F(JsonFrames, EncryptedJsonSealFailureWritesNothing) {
  AeadKey send_key = key_from(3);
  send_key.set_counter_for_testing(AeadKey::EXHAUSTED);
  auto r = run(io, EncryptedSender(send_key, *pipe.send).send_json(join()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(),
            "AEAD seal: nonce counter exhausted (2^64 frames in one session); rekey required");
  // The end of the stream makes the next read return. Had a frame been written before the seal
  // failed, that read would have succeeded.
  ASSERT_TRUE(run(io, pipe.send->finish()));
  EXPECT_FALSE(run(io, recv_framed(*pipe.recv, 4096)));
}

}  // namespace
}  // namespace kestrova::transport
