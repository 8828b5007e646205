#pragma once
// A host for tests and for trying the viewer by hand: registers with the relay by code
// or ticket, agrees the mirror keys with the viewer, records what the viewer sends and
// sends scripted traffic back.
//
//   auto host = co_await TestHost::connect(ex, {.relay = addr, .relay_fingerprint = fp, .code = code});
//   co_await (*host)->wait_paired();
//   co_await (*host)->send_video({.count = 1000, .size = 4096});
//
// Not thread-safe: use it from the executor it was started on.

#include "kestrova/e2e_crypto/byte_buffer.hpp"
#include "kestrova/error.hpp"
#include "kestrova/proto/file_op.hpp"
#include "kestrova/proto/file_result.hpp"
#include "kestrova/proto/input_event.hpp"
#include "kestrova/proto/session_code.hpp"
#include "kestrova/transport/fingerprint.hpp"
#include "kestrova/transport/quic/quic_connection.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrova::test_host {

using SocketAddr = boost::asio::ip::udp::endpoint;

// What the host does about a direct path to the viewer (see go_direct).
enum class DirectMode {
  Refuse,       // never dials the viewer and refuses its dial
  Migrate,      // takes the viewer's dial, announces the switch on the relay and moves
                // video, input and audio onto that connection
  ConnectOnly,  // takes the viewer's dial but opens no stream on it
  MarkerOnly,   // announces a switch on the relay with no direct path at all
  MarkerTwice,  // as Migrate, announcing the switch again as the first direct frame
};

struct HostOptions {
  SocketAddr relay{};
  transport::Fingerprint relay_fingerprint{};
  // Registers by the desired code, or else by ticket.
  std::optional<proto::SessionCode> code{};
  std::optional<std::string> ticket{};
  DirectMode direct = DirectMode::Refuse;
};

struct ReceivedInput {
  std::uint64_t counter = 0;  // the frame counter the event was sealed with
  proto::InputEvent event;
  std::chrono::steady_clock::time_point received_at{};
  bool direct = false;  // came over the direct path
};

struct ReceivedFileOp {
  std::uint64_t counter = 0;  // the frame counter of the file-op stream's key
  proto::FileStreamClient message;  // an upload chunk's bytes are dropped unless kept
  std::size_t plaintext_size = 0;
};

struct VideoPlan {
  std::size_t count = 1;
  std::size_t size = 1024;
  std::chrono::microseconds interval{0};  // 0: as fast as the stream takes them
  std::uint64_t first_pts_us = 0;
  std::uint64_t pts_step_us = 16667;
  std::size_t keyframe_every = 60;  // frame i is a keyframe when i % keyframe_every == 0
  bool stamp_send_time = false;     // first 8 payload bytes: steady clock at sealing, in ns
};

// The payload of video frame `index` of a plan (before any time stamp).
e2e_crypto::ByteBuffer video_payload(std::size_t index, std::size_t size);

// A download the host serves as the viewer grants credit (see serve_download).
struct DownloadPlan {
  std::uint64_t transfer_id = 0;
  std::uint64_t size = 0;
  std::size_t chunk = 65536;  // at most this many bytes per chunk
  // Reports Pressure{255} when the credit runs out before the end and Pressure{0} when
  // new credit lets it go on.
  bool report_pressure = false;
};

// Bytes [offset, offset + size) of every served download.
proto::Bytes download_bytes(std::uint64_t offset, std::size_t size);

class TestHost {
 public:
  static boost::asio::awaitable<Result<std::unique_ptr<TestHost>>> connect(
      boost::asio::any_io_executor ex, HostOptions options);
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // The code the relay registered this host under.
  const proto::SessionCode& code() const;
  // The host's one socket, which the relay and the viewer's direct dial reach.
  SocketAddr local_address() const;

  // Waits for a viewer, derives the keys and starts reading what it sends.
  boost::asio::awaitable<Result<void>> wait_paired();

  // One frame on the primary stream: the header, then the payload.
  boost::asio::awaitable<Result<void>> send_frame(std::uint32_t flags, std::uint64_t pts_us,
                                                  std::span<const std::uint8_t> payload);
  // One frame holding exactly `plaintext` (shorter than a header, say).
  boost::asio::awaitable<Result<void>> send_plaintext(std::span<const std::uint8_t> plaintext);
  // One frame whose record was altered after sealing.
  boost::asio::awaitable<Result<void>> send_tampered(std::span<const std::uint8_t> plaintext);
  boost::asio::awaitable<Result<void>> send_video(VideoPlan plan);
  // One frame on the relay audio stream.
  boost::asio::awaitable<Result<void>> send_audio(std::uint32_t flags, std::uint64_t pts_us,
                                                  std::span<const std::uint8_t> packet);
  // One message on the file-op stream.
  boost::asio::awaitable<Result<void>> send_file_op(const proto::FileStreamServer& message);
  // One frame on the file-op stream holding exactly `plaintext` (any JSON text).
  boost::asio::awaitable<Result<void>> send_file_op_plaintext(std::span<const std::uint8_t> plaintext);
  // Serves `plan` from now on: each DownloadCredit for its transfer lets the host send
  // that many more bytes as DownloadChunk messages in order; the last one carries eof.
  void serve_download(DownloadPlan plan);
  // Whether upload chunks keep their bytes in file_ops() (they do by default).
  void keep_upload_bytes(bool keep);
  // While paused the host reads nothing more from the file-op stream.
  void pause_file_op_reading(bool paused);
  // Abandons the file-op stream in both directions.
  void reset_file_op_stream();
  // Tells the viewer the host reads nothing more on the file-op stream.
  void stop_file_op_reading();
  // Ends the primary stream cleanly.
  boost::asio::awaitable<Result<void>> finish_primary();
  // Closes the relay connection at once.
  void close_connection(std::string_view reason = "host closed");

  // The host's side of the direct path, once paired, as its DirectMode says: takes the
  // viewer's dial (keeping it) while dialling the viewer's relay-seen address, both
  // within `limit`; then, for Migrate, sends the switch marker on the relay and opens the
  // direct primary stream and the direct audio stream. From then on video goes direct;
  // the viewer sees each stream once something is written to it.
  boost::asio::awaitable<Result<void>> go_direct(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // go_direct in its two steps, so that video can go on between them: the connections
  // (nothing is written), then the switch (to be called between two frames).
  boost::asio::awaitable<Result<void>> connect_direct(std::chrono::milliseconds limit = std::chrono::seconds(5));
  boost::asio::awaitable<Result<void>> switch_direct();
  // Closes the direct connection; video goes back to the relay.
  void close_direct(std::string_view reason = "host closed direct");
  // Abandons only the direct video stream; video goes back to the relay.
  void reset_direct_video();
  // Stops reading input on the direct stream: what the viewer has written there is lost,
  // and its next write but one fails.
  void stop_direct_input();
  // A path-switch marker on the path video currently takes.
  boost::asio::awaitable<Result<void>> send_swap_marker();
  // One frame on the direct audio stream.
  boost::asio::awaitable<Result<void>> send_direct_audio(std::uint32_t flags, std::uint64_t pts_us,
                                                         std::span<const std::uint8_t> packet);
  // How the connection the viewer dialled (kept) and the one the host dialled ended.
  const std::optional<transport::ConnectionClose>& kept_direct_close() const;
  const std::optional<transport::ConnectionClose>& dialled_direct_close() const;

  const std::vector<ReceivedInput>& inputs() const;
  // The viewer ended its primary send half cleanly.
  bool primary_finished() const;
  // An input frame did not open with the next counter; the host ended the session.
  bool input_failed() const;
  const std::optional<proto::FileStreamClient>& file_op_hello() const;
  // File-op messages after the Hello, in order.
  const std::vector<ReceivedFileOp>& file_ops() const;
  const std::optional<e2e_crypto::ByteBuffer>& audio_wake() const;

  // Waits (bounded by `timeout`) until `pred` holds; whatever the host records wakes it.
  boost::asio::awaitable<bool> wait_until(std::function<bool()> pred,
                                          std::chrono::milliseconds timeout);

  class Impl;

 private:
  explicit TestHost(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace kestrova::test_host
