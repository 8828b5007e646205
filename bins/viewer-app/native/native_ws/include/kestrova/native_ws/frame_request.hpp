#pragma once
// What a frame-server client asks for, read from its request target:
// "/<token>?session=<id>".

#include <string>
#include <string_view>

namespace kestrova::native_ws {

struct FrameRequest {
  std::string session_id;  // empty when absent
  bool token_matches = false;

  bool admitted() const { return token_matches && !session_id.empty(); }
};

// The path (up to the first "?") must be "/" and the token, compared in constant time for
// its length. The query is split at "&" and each piece at its first "="; pieces without
// "=" are skipped. "session" is matched exactly, its last occurrence wins, and its value
// is taken as written (no percent-decoding); every other key is ignored.
FrameRequest parse_frame_request(std::string_view target, std::string_view expected_token);

}  // namespace kestrova::native_ws
