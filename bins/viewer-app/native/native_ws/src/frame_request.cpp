/*
 * Checks the path of a request target against the token, then scans its query for the session id.
 * The two results are independent: a wrong token can still come with a session id.
 */
#include "kestrova/native_ws/frame_request.hpp"

#include <openssl/crypto.h>

namespace kestrova::native_ws {

namespace {

bool constant_time_equal(std::string_view a, std::string_view b) {
  // The length is not secret (a UUID's is public); the bytes are.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

FrameRequest parse_frame_request(std::string_view target, std::string_view expected_token) {
  FrameRequest request;
  const auto question = target.find('?');
  const std::string_view path = target.substr(0, question);
  request.token_matches = path.starts_with('/') && constant_time_equal(path.substr(1), expected_token);
  if (question == std::string_view::npos) return request;
  std::string_view query = target.substr(question + 1);
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // Only the first "=" splits, so "session=x=y" gives the id "x=y".
    if (const auto eq = piece.find('='); eq != std::string_view::npos && piece.substr(0, eq) == "session") {
      request.session_id = std::string(piece.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    // After a trailing "&" the rest is empty, which makes one last skipped piece.
    query.remove_prefix(amp + 1);
  }
  return request;
}

}  // namespace kestrova::native_ws
