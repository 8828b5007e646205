/*
 * Runs the loops that carry audio from the host and file operations in both directions over
 * encrypted streams. The two readers decrypt a frame, decode it and pass the result to the sinks
 * as an event; the writer takes messages from the bridge and seals them onto its stream. Each task
 * owns its stream half and its key for its whole life. A stream failure ends the task, and it is
 * logged unless the task was aborted.
 */
#include "stream_tasks.hpp"

#include "kestrova/proto/file_result.hpp"
#include "kestrova/proto/json.hpp"
#include "kestrova/transport/encrypted_receiver.hpp"
#include "kestrova/transport/encrypted_sender.hpp"
#include "kestrova/viewer_core/host_frame_header.hpp"
#include "kestrova/viewer_core/log.hpp"

namespace kestrova::viewer_core {

namespace {

// An aborted task ends quietly, whatever its last read or write reported.
boost::asio::awaitable<bool> aborted() {
  auto state = co_await boost::asio::this_coro::cancellation_state;
  co_return state.cancelled() != boost::asio::cancellation_type::none;
}

}  // namespace

// Returns nothing on failure, so a lost audio stream is only logged here, whereas the file-op
// tasks hand their error back to whoever awaits them.
boost::asio::awaitable<void> audio_recv_loop(std::unique_ptr<transport::RecvStream> recv,
                                             e2e_crypto::AeadKey key, SinkSet sinks,
                                             std::string_view leg) {
  for (;;) {
    // The receiver is a temporary made anew for each frame, so whatever must persist between
    // frames is held in key and recv. Both therefore stay outside the loop.
    auto frame = co_await transport::EncryptedReceiver(key, *recv).recv(kAudioFrameMax);
    if (!frame) {
      if (co_await aborted()) co_return;
      log_warn("viewer audio reader: recv ended", field("error", frame.error().chain()),
               field("leg", leg));
      co_return;
    }
    // The header alone, or less, carries no packet.
    if (frame->size() <= HostFrameHeader::kSize) continue;
    auto header = HostFrameHeader::read(*frame);
    // The size check above guarantees at least one byte after the header, so the packet is never
    // empty and the header is complete when its timestamp is read.
    proto::Bytes packet(frame->begin() + HostFrameHeader::kSize, frame->end());
    sinks.event(ViewerEvent::Audio{std::move(packet), header->pts_us});
  }
}

boost::asio::awaitable<Error> file_op_reader(std::unique_ptr<transport::RecvStream> recv,
                                             e2e_crypto::AeadKey key, SinkSet sinks) {
  for (;;) {
    auto plain = co_await transport::EncryptedReceiver(key, *recv).recv(kFileOpMessageMax);
    if (!plain) {
      // Without its reader the session would carry no more file results: the attempt
      // ends with this failure instead.
      if (!co_await aborted()) {
        // Only the log line depends on the abort check; the error is returned in both cases.
        log_warn("viewer file-op reader: recv_json failed; ending task", field("error", plain.error().chain()));
      }
      co_return std::move(plain.error()).context("file-op stream receive");
    }
    // One message this build cannot read (a newer host's result kind, say) costs only
    // that message: the stream itself is still in step.
    auto msg = proto::from_json<proto::FileStreamServer>(
        std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
    if (!msg) {
      log_warn("viewer file-op reader: dropping undecodable message",
               field("error", std::move(msg.error()).context("deserialize JSON from decrypted frame").chain()));
      // The frame was already read and decrypted in full, so the next pass starts at a frame
      // boundary.
      continue;
    }
    // The message is visited as a mutable variant so that responses and download chunks can be
    // moved into their events instead of copied.
    std::visit(
        [&](auto& m) {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<M, proto::FileStreamServer::Hello>) {
            log_debug("viewer: host file-op Hello received");
          } else if constexpr (std::is_same_v<M, proto::FileStreamServer::Response>) {
            sinks.event(ViewerEvent::FileOpResponse{std::move(m.resp)});
          } else if constexpr (std::is_same_v<M, proto::FileStreamServer::UploadAck>) {
            sinks.event(ViewerEvent::FileTransferAck{m.transfer_id, m.written_through});
          } else if constexpr (std::is_same_v<M, proto::FileStreamServer::DownloadChunk>) {
            sinks.event(ViewerEvent::FileTransferChunk{std::move(m.bytes), m.transfer_id, m.offset, m.eof});
          } else if constexpr (std::is_same_v<M, proto::FileStreamServer::Pressure>) {
            sinks.event(ViewerEvent::FileTransferPressure{m.level});
          } else {
            log_warn("viewer: dropping Unknown FileStreamServer variant");
          }
        },
        static_cast<proto::FileStreamServer::variant&>(*msg));
  }
}

// Sends one message at a time, and asks the bridge for the next only after the current one was
// sent and reported as written.
boost::asio::awaitable<Result<void>> file_op_writer(FileOpBridge::Receiver bridge,
                                                    std::unique_ptr<transport::SendStream> send,
                                                    e2e_crypto::AeadKey key) {
  while (auto entry = co_await bridge.next()) {
    transport::EncryptedSender sender(key, *send);
    // The sender and entry are locals of this pass and outlive the awaited send, which may still
    // be using both while it is suspended.
    auto sending = sender.send_json(entry->message);
    auto sent = co_await std::move(sending);
    if (!sent) {
      // The message stays in the bridge: the attempt takes it back for the next one.
      if (!co_await aborted()) {
        log_warn("viewer file-op writer: encrypted send_json failed; ending task", field("error", sent.error().chain()));
      }
      co_return std::move(sent.error()).context("file-op stream send");
    }
    // This must follow a successful send. Reported earlier, a message whose send then failed would
    // no longer be in the bridge to be taken back.
    bridge.written();
  }
  // Reached when next() yields nothing more; the stream's own finish then decides whether the task
  // succeeded.
  co_return co_await send->finish();
}

}  // namespace kestrova::viewer_core
