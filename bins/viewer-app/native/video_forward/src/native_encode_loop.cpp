#include "kestrova/codec/jpeg_encoder.hpp"
#include "kestrova/log/log.hpp"
#include "kestrova/video_forward/native_decode.hpp"
#include "kestrova/video_forward/video_messages.hpp"

#include <chrono>
#include <thread>

namespace kestrova::video_forward {

namespace {

constexpr std::string_view kTarget = "viewer_app_lib";
constexpr auto kNoClientPause = std::chrono::milliseconds(5);
constexpr auto kBusyPause = std::chrono::milliseconds(2);

}  // namespace

void native_encode_loop(std::string session_id, std::shared_ptr<DecodedPictureSlot> slot,
                        std::shared_ptr<native_ws::NativeWsState> frame_server) {
  codec::JpegEncoder jpeg;
  while (!slot->encode_stop.load(std::memory_order_acquire)) {
    // Looked up on every pass: a page client may connect, reconnect or go at any time.
    auto sender = frame_server ? frame_server->frame_sender(session_id) : std::nullopt;
    if (!sender) {
      std::this_thread::sleep_for(kNoClientPause);
      continue;
    }
    // A place first, so a slow page makes us skip encoding rather than queue pictures.
    auto place = sender->try_reserve();
    if (!place) {
      std::this_thread::sleep_for(kBusyPause);
      continue;
    }
    std::optional<codec::FramePtr> frame;
    {
      std::lock_guard lock(slot->mutex);
      frame.swap(slot->latest);
    }
    if (!frame) {
      place.reset();
      std::this_thread::sleep_for(kBusyPause);
      continue;
    }
    auto bytes = jpeg.encode(**frame, kJpegMaxWidth, kJpegMaxHeight, kJpegQuantiser);
    if (!bytes) {
      log::warn(kTarget, "native decode fallback: jpeg encode error", {{"error", bytes.error()}});
      continue;
    }
    const std::uint64_t wire = slot->wire_bytes.exchange(0, std::memory_order_relaxed);
    std::move(*place).send(frame_message(wire, *bytes));
  }
  log::info(kTarget, "native decode fallback: encode loop ended");
}

}  // namespace kestrova::video_forward
