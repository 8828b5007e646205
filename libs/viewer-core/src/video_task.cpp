/*
 * Receives sealed host frames, demultiplexes them and feeds the video and event sinks, starting on
 * the relay stream. A path-switch marker makes the loop wait for the direct stream, swap it in and
 * keep the relay stream aside. If the direct stream then fails, the loop returns to the relay once
 * and first has to find the host's frame counter again. One key serves both paths, so its counter
 * runs on across each switch.
 */
#include "video_task.hpp"

#include "kestrova/transport/encrypted_receiver.hpp"
#include "kestrova/transport/encrypted_sender.hpp"
#include "kestrova/transport/framing.hpp"
#include "kestrova/viewer_core/host_frame_demux.hpp"
#include "kestrova/viewer_core/log.hpp"

#include <boost/asio/this_coro.hpp>
#include <algorithm>
#include <fmt/format.h>

namespace kestrova::viewer_core {

namespace {

// An empty warning marks a frame that is dropped silently; otherwise the length is logged in
// preference to the error.
void log_dropped(const DroppedFrame& d) {
  if (d.warning.empty()) return;
  if (d.len) {
    log_warn(d.warning, field("len", *d.len));
  } else if (d.error) {
    log_warn(d.warning, field("error", *d.error));
  } else {
    log_warn(d.warning);
  }
}

// The first relay frame after a fallback: frames the host sealed for the direct path
// and lost there leave it ahead of our counter. The counter only moves forward, so
// nothing can be replayed.
boost::asio::awaitable<Result<e2e_crypto::ByteBuffer>> recv_after_fallback(transport::RecvStream& recv,
                                                                          e2e_crypto::AeadKey& key) {
  // This reads the raw record, not the opened frame, so the limit has to leave room for the
  // authentication tag.
  KR_CO_TRY(auto record, co_await transport::recv_framed(recv, kVideoFrameMax + e2e_crypto::TAG_LEN));
  // Each trial decrypts the whole record, so large records get fewer trials: 1 MiB allows 256,
  // while 100 KiB would allow 2621 and is held to 600. The lower bound of 1 avoids dividing by
  // zero on an empty record.
  const std::uint64_t by_bytes = kLostFrameTrialBytes / std::max<std::size_t>(record.size(), 1);
  const std::uint64_t window = std::min(kLostFrameWindow, by_bytes);
  auto plain = key.open_skipping(record, window);
  if (!plain) {
    co_return Error(fmt::format("no video frame on the relay opened within {} frames after the fallback: {}",
                                window, plain.error().chain()),
                    plain.error().code());
  }
  co_return plain;
}

}  // namespace

boost::asio::awaitable<Error> video_recv_loop(std::unique_ptr<transport::RecvStream> relay_recv,
                                              e2e_crypto::AeadKey key,
                                              DirectRecvHandoff handoff, SinkSet sinks) {
  std::unique_ptr<transport::RecvStream> current = std::move(relay_recv);
  std::unique_ptr<transport::RecvStream> set_aside;
  std::optional<DirectRecvHandoff> pending_handoff(std::move(handoff));
  bool reading_direct = false;
  bool fell_back = false;
  bool resync = false;  // from a fallback until the first relay frame opens

  for (;;) {
    Result<e2e_crypto::ByteBuffer> frame = Error("no frame");
    if (resync) {
      frame = co_await recv_after_fallback(*current, key);
      // A failure here ends the loop below, since reading_direct is already false; a success
      // returns later frames to the ordinary receiver.
      resync = !frame;
    } else {
      frame = co_await transport::EncryptedReceiver(key, *current).recv(kVideoFrameMax);
    }
    if (!frame) {
      // An aborted task reports nothing, not even a fallback.
      auto state = co_await boost::asio::this_coro::cancellation_state;
      if (state.cancelled() != boost::asio::cancellation_type::none) co_return frame.error();
      // Only a direct stream with the relay stream still set aside can fall back. An error on the
      // relay, before or after that, ends the task.
      if (reading_direct && !fell_back && set_aside) {
        log_warn("direct video recv failed; falling back to relay", field("error", frame.error().chain()));
        current = std::move(set_aside);
        reading_direct = false;
        fell_back = true;
        resync = true;
        sinks.event(ViewerEvent::PathChanged{false});
        continue;
      }
      co_return Error(fmt::format("video encrypted recv: {}", frame.error().chain()), frame.error().code());
    }

    auto out = demux_host_frame(std::move(*frame));
    if (auto* chunk = std::get_if<VideoChunk>(&out)) {
      sinks.video(std::move(*chunk));
    } else if (auto* ev = std::get_if<ViewerEvent>(&out)) {
      sinks.event(std::move(*ev));
    } else if (auto* dropped = std::get_if<DroppedFrame>(&out)) {
      log_dropped(*dropped);
    } else {
      // The host's path switch.
      if (reading_direct) continue;
      // The handoff can be received once, so a marker that comes again on the relay, even after a
      // fallback, is ignored.
      if (!pending_handoff) {
        log_warn("viewer: duplicate video SWAP_MARKER on relay — ignoring");
        continue;
      }
      // No frame is read while this waits. An empty handoff is fatal because the host has already
      // moved its video to a path we do not have.
      auto direct = co_await std::move(*pending_handoff).receive();
      pending_handoff.reset();
      if (!direct || !*direct) {
        co_return Error("viewer: host migrated but our probe failed; session asymmetric");
      }
      log_info("viewer: video SWAP_MARKER; migrating video recv to direct");
      // The relay stream must be saved before current is overwritten, or there would be nothing to
      // fall back to.
      set_aside = std::move(current);
      current = std::move(*direct);
      reading_direct = true;
      sinks.event(ViewerEvent::PathChanged{true});
    }
  }
}

}  // namespace kestrova::viewer_core
