#pragma once
// A session's video on its way to the page. Flag off, each chunk goes to the page's
// `onVideo` channel as {"data_b64","keyframe","pts_us"} and the page decodes it. Flag on
// (the page's web view cannot decode H.264), chunks go to a "native-decode" thread and the
// newest picture reaches the page as JPEG through the frame server.
//
//   VideoForwarder fwd({.session_id = id, .on_video = channel, .frame_server = ws,
//                       .request_keyframe = [q] { q->push(force_keyframe_cmd()); }});
//   auto sink = fwd.make_sink();              // once per connection attempt, to run_session
//   fwd.set_native_decode(true);              // from set_native_decode, any thread
//
// The forwarder lives with the session; each sink lives with its attempt. Dropping a sink
// (every copy the engine holds) ends that attempt's decode and encode threads.

#include "kestrova/codec/decoder.hpp"
#include "kestrova/native_ws/native_ws_state.hpp"
#include "kestrova/shell/channel.hpp"
#include "kestrova/shell/delivery_backlog.hpp"
#include "kestrova/viewer_core/sinks.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace kestrova::video_forward {

// What of the video may wait on the page's channel, not yet run by the page, before
// chunks are dropped: a few frames, a quarter of a second, 8 MiB.
inline constexpr shell::DeliveryBacklog::Limits kDefaultPageBacklog{
    .messages = 8, .bytes = 8 * 1024 * 1024, .age = std::chrono::milliseconds(250)};

struct VideoForwarderConfig {
  std::string session_id;
  shell::Channel on_video;
  std::shared_ptr<native_ws::NativeWsState> frame_server;
  // Asks the host for a keyframe (its force-keyframe host control). Called from the
  // engine's thread when the page or the fallback decoder fell behind and chunks were
  // dropped, at most once a second; must not block.
  std::function<void()> request_keyframe = nullptr;
  shell::DeliveryBacklog::Limits page_backlog = kDefaultPageBacklog;
  // Tests stand in an FFmpeg build without H.264 here.
  codec::DecoderFinder find_decoder = &avcodec_find_decoder;
};

namespace detail {
struct ForwarderShared;
}

class VideoForwarder {
 public:
  explicit VideoForwarder(VideoForwarderConfig config);
  ~VideoForwarder();
  VideoForwarder(const VideoForwarder&) = delete;
  VideoForwarder& operator=(const VideoForwarder&) = delete;

  void set_native_decode(bool on);
  bool native_decode() const;

  // A new video sink for one connection attempt.
  viewer_core::VideoSink make_sink();

 private:
  std::shared_ptr<detail::ForwarderShared> shared_;
};

}  // namespace kestrova::video_forward
