#pragma once
// The conductor's session policy as the page reads it: every flag the conductor sent,
// each absent when it left it out.

#include "kestrova/rurevarav/records.hpp"

#include <optional>

namespace kestrova::multi_session {

struct LifecyclePolicy {
  std::optional<bool> remove_remote_wallpaper{};
  std::optional<bool> show_remote_cursor{};
  std::optional<bool> allow_input_blocking{};
  std::optional<bool> allow_audio{};
  std::optional<bool> allow_blackout{};
  std::optional<bool> allow_clipboard{};
  std::optional<bool> allow_file_transfer{};
  bool operator==(const LifecyclePolicy&) const = default;
};

inline LifecyclePolicy lifecycle_policy(const rurevarav::ViewerPolicySnapshot& s) {
  return {
      .remove_remote_wallpaper = s.remove_remote_wallpaper,
      .show_remote_cursor = s.show_remote_cursor,
      .allow_input_blocking = s.allow_input_blocking,
      .allow_audio = s.allow_audio,
      .allow_blackout = s.allow_blackout,
      .allow_clipboard = s.allow_clipboard,
      .allow_file_transfer = s.allow_file_transfer,
  };
}

}  // namespace kestrova::multi_session
