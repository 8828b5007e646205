#pragma once

#include "kestrova/video_forward/page_backlog.hpp"
#include "kestrova/video_forward/video_forwarder.hpp"

#include <atomic>

namespace kestrova::video_forward::detail {

// What a session's forwarder shares with the sinks of its attempts; a sink may outlive
// the forwarder for as long as the engine still holds it.
struct ForwarderShared {
  explicit ForwarderShared(VideoForwarderConfig c) : config(std::move(c)), backlog(config.page_backlog) {}

  const VideoForwarderConfig config;
  std::atomic<bool> native_decode{false};
  PageBacklog backlog;
};

}  // namespace kestrova::video_forward::detail
