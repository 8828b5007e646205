#pragma once
// What a frame-server client asks for, read from its request target's query.

#include <string>
#include <string_view>

namespace kestrova::native_ws {

struct FrameRequest {
  std::string session_id;  // empty when absent
  bool token_matches = false;

  bool admitted() const { return token_matches && !session_id.empty(); }
};

// Splits the query (after the first "?") at "&" and each piece at its first "="; pieces
// without "=" are skipped. "token" and "session" are matched exactly, the last occurrence
// wins, values are taken as written (no percent-decoding). The token is compared in
// constant time for its length.
FrameRequest parse_frame_request(std::string_view target, std::string_view expected_token);

}  // namespace kestrova::native_ws
