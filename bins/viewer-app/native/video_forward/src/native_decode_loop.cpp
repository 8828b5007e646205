#include "kestrova/log/log.hpp"
#include "kestrova/video_forward/native_decode.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace kestrova::video_forward {

namespace {

constexpr std::string_view kTarget = "viewer_app_lib";

}  // namespace

bool start_named_thread(const char* name, std::function<void()> body) {
  try {
    std::thread thread([name, body = std::move(body)] {
      pthread_setname_np(pthread_self(), name);
      body();
    });
    thread.detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void native_decode_loop(NativeDecodeArgs args) {
  auto decoder = codec::Decoder::open(args.find_decoder);
  if (!decoder) {
    log::error(kTarget, "native decode fallback: decoder init failed", {{"error", decoder.error()}});
    // The sink finds the queue gone and starts over with its next chunk.
    args.chunks->close_consumer();
    return;
  }
  log::info(kTarget, "native decode fallback: software decoder started");

  auto slot = std::make_shared<DecodedPictureSlot>();
  // Without an encoder, decoding goes on and nothing reaches the page.
  start_named_thread("native-encode",
                     [session_id = args.session_id, slot, server = args.frame_server]() mutable {
                       native_encode_loop(std::move(session_id), std::move(slot), std::move(server));
                     });

  // The decoder must start at a keyframe; after a decode attempt it is in step.
  bool synchronised = false;
  auto decode = [&](const viewer_core::VideoChunk& chunk) {
    slot->wire_bytes.fetch_add(chunk.data().size(), std::memory_order_relaxed);
    auto frame = decoder->decode_h264(chunk.data());
    if (!frame) {
      log::warn(kTarget, "native decode fallback: decode error", {{"error", frame.error()}});
    } else if (frame->has_value()) {
      std::optional<codec::FramePtr> older;
      {
        std::lock_guard lock(slot->mutex);
        older = std::exchange(slot->latest, std::move(*frame));
      }
      // `older` is freed here, outside the lock.
    }
    synchronised = true;
  };

  while (auto chunk = args.chunks->pop()) {
    if (args.behind_wire->exchange(false)) {
      // The sink dropped chunks (and what waited): nothing decodes before a keyframe.
      log::debug(kTarget, "native decode fallback: behind the wire \u2014 dropping to next keyframe");
      synchronised = false;
      if (chunk->keyframe) decode(*chunk);
      continue;
    }
    if (synchronised || chunk->keyframe) decode(*chunk);
  }

  slot->encode_stop.store(true, std::memory_order_release);
  args.chunks->close_consumer();
  log::info(kTarget, "native decode fallback: decoder loop ended");
}

}  // namespace kestrova::video_forward
