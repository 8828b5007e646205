#pragma once
// Tells the page's connection from the first bytes of its request. The page puts the
// token first, at a fixed place: its request line is "GET /<token>?session=<id> HTTP/1.1",
// so the first 5 + token-length bytes ("GET /" and the token) either prove the connection
// is the page's or show it is not.
//
// The token is judged whole and in constant time, never by parts: a client that could see
// how far its guess got (closed at once or kept) would learn the token a character at a
// time. So bytes that are a start of "GET /" and then anything are undecided until the
// token's length has arrived.
//
//   RequestProof proof(token);
//   switch (proof.judge(first_bytes)) { ... }   // first_bytes: up to proof.size() of them

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrova::native_ws {

class RequestProof {
 public:
  enum class Verdict {
    kUndecided,  // a start of the request line; more bytes are needed
    kProven,     // "GET /" and the token: the page's
    kRefused,    // cannot be the start of the page's request
  };

  explicit RequestProof(std::string_view token);

  // How many first bytes decide.
  std::size_t size() const { return kRequestLineStart.size() + token_.size(); }
  // Bytes past size() are not looked at.
  Verdict judge(std::string_view first_bytes) const;

 private:
  static constexpr std::string_view kRequestLineStart = "GET /";
  std::string token_;
};

}  // namespace kestrova::native_ws
