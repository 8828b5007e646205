#pragma once
// The two thread bodies of the native decode fallback, one pair per connection attempt
// with the flag on. The decode thread decodes what the sink hands it and keeps only the
// newest picture; the encode thread turns that picture into a JPEG whenever the page's
// frame-server client has room, so the JPEG rate follows the page, not the video.

#include "kestrova/codec/decoder.hpp"
#include "kestrova/native_ws/native_ws_state.hpp"
#include "kestrova/video_forward/chunk_queue.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestrova::video_forward {

inline constexpr std::uint32_t kJpegMaxWidth = 1280;
inline constexpr std::uint32_t kJpegMaxHeight = 720;
inline constexpr std::uint32_t kJpegQuantiser = 7;

// What the decode thread shares with its encode thread.
struct DecodedPictureSlot {
  std::mutex mutex;
  std::optional<codec::FramePtr> latest;  // only the newest; an older one is freed unencoded
  std::atomic<std::uint64_t> wire_bytes{0};  // H.264 bytes decoded since the last message
  std::atomic<bool> encode_stop{false};
};

struct NativeDecodeArgs {
  std::shared_ptr<ChunkQueue> chunks;
  std::shared_ptr<native_ws::NativeWsState> frame_server;
  std::string session_id;
  std::shared_ptr<std::atomic<bool>> behind_wire;
  codec::DecoderFinder find_decoder = &avcodec_find_decoder;
};

// Body of "native-decode": runs until the sink closes the queue, then stops its encoder.
void native_decode_loop(NativeDecodeArgs args);

// Body of "native-encode": runs until the slot's encode_stop is set.
void native_encode_loop(std::string session_id, std::shared_ptr<DecodedPictureSlot> slot,
                        std::shared_ptr<native_ws::NativeWsState> frame_server);

// Starts `body` on a detached thread with `name`; false when the system refuses a thread.
bool start_named_thread(const char* name, std::function<void()> body);

}  // namespace kestrova::video_forward
