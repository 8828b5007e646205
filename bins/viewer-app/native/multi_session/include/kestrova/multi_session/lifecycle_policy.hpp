#pragma once
// The part of the conductor's session policy the page needs; each value may be absent.

#include <optional>

namespace kestrova::multi_session {

struct LifecyclePolicy {
  std::optional<bool> remove_remote_wallpaper;
  std::optional<bool> show_remote_cursor;
  std::optional<bool> allow_audio;
  bool operator==(const LifecyclePolicy&) const = default;
};

}  // namespace kestrova::multi_session
