#include "attempt_video_sink.hpp"

#include "kestrova/log/log.hpp"
#include "kestrova/video_forward/native_decode.hpp"
#include "kestrova/video_forward/video_messages.hpp"

namespace kestrova::video_forward::detail {

namespace {

constexpr std::string_view kTarget = "viewer_app_lib";

}  // namespace

AttemptVideoSink::~AttemptVideoSink() {
  std::lock_guard lock(mutex_);
  if (hand_off_) hand_off_->chunks->close_producer();
}

void AttemptVideoSink::on_video_chunk(viewer_core::VideoChunk chunk) {
  if (shared_->native_decode.load()) {
    to_decoder(std::move(chunk));
  } else {
    to_page(std::move(chunk));
  }
}

void AttemptVideoSink::to_page(viewer_core::VideoChunk chunk) {
  nlohmann::json message;
  try {
    message = on_video_message(chunk);
  } catch (const std::exception& e) {
    log::warn(kTarget, "video channel send failed", {{"error", e.what()}});
    return;
  }
  // What waits in the web view is about the size of the base64 text.
  const std::size_t bytes = message["data_b64"].get_ref<const std::string&>().size();
  switch (shared_->backlog.admit(bytes, chunk.keyframe)) {
    case PageBacklog::Verdict::Send:
      break;
    case PageBacklog::Verdict::DropAndRequest:
      if (shared_->backlog.take_streak_start()) {
        log::warn(kTarget, "video channel backlog full; dropping to next keyframe",
                  {{"in_flight_bytes", shared_->backlog.in_flight()},
                   {"in_flight_frames", shared_->backlog.frames_in_flight()}});
      }
      if (shared_->config.request_keyframe) shared_->config.request_keyframe();
      return;
    case PageBacklog::Verdict::Drop:
      return;
  }
  try {
    shared_->config.on_video.send(message, [weak = std::weak_ptr<ForwarderShared>(shared_)] {
      if (auto shared = weak.lock()) shared->backlog.delivered();
    });
  } catch (const std::exception& e) {
    shared_->backlog.delivered();
    log::warn(kTarget, "video channel send failed", {{"error", e.what()}});
  }
}

void AttemptVideoSink::to_decoder(viewer_core::VideoChunk chunk) {
  std::lock_guard lock(mutex_);
  if (!hand_off_) {
    HandOff fresh{std::make_shared<ChunkQueue>(), std::make_shared<std::atomic<bool>>(false)};
    NativeDecodeArgs args{fresh.chunks, shared_->config.frame_server, shared_->config.session_id, fresh.behind_wire,
                          shared_->config.find_decoder};
    if (!start_named_thread("native-decode", [args = std::move(args)]() mutable { native_decode_loop(std::move(args)); })) {
      // No thread: nothing will ever read this queue, so the chunk finds it gone below.
      fresh.chunks->close_consumer();
    }
    hand_off_ = std::move(fresh);
  }
  auto& queue = *hand_off_->chunks;
  const bool keyframe = chunk.keyframe;
  if (decoder_dropping_ && !keyframe) {
    // The decoder has caught up but has nothing to decode until a keyframe: ask for one.
    if (queue.empty()) request_keyframe();
    return;
  }
  switch (queue.try_push(std::move(chunk))) {
    case ChunkQueue::Offer::Accepted:
      decoder_dropping_ = false;
      break;
    case ChunkQueue::Offer::Full:
      // What waits is stale, and useless without what is lost now: the decoder starts
      // again at a keyframe, this one if it is.
      hand_off_->behind_wire->store(true);
      queue.discard();
      decoder_dropping_ = !(keyframe && queue.try_push(std::move(chunk)) == ChunkQueue::Offer::Accepted);
      if (decoder_dropping_) request_keyframe();
      break;
    case ChunkQueue::Offer::Closed:
      // The decode thread has ended; the next chunk starts a new one.
      hand_off_->chunks->close_producer();
      hand_off_.reset();
      decoder_dropping_ = false;
      break;
  }
}

void AttemptVideoSink::request_keyframe() {
  if (shared_->backlog.may_request_keyframe() && shared_->config.request_keyframe) shared_->config.request_keyframe();
}

}  // namespace kestrova::video_forward::detail
