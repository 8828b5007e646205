/*
 * Judges a connection's first bytes against the fixed request start followed by the token,
 * ignoring whatever comes after.
 */
#include "kestrova/native_ws/request_proof.hpp"

#include <openssl/crypto.h>

#include <algorithm>

namespace kestrova::native_ws {

RequestProof::RequestProof(std::string_view token) : token_(token) {}

RequestProof::Verdict RequestProof::judge(std::string_view first_bytes) const {
  // The request line's start is public: a wrong byte there refuses at once.
  const std::size_t public_part = std::min(first_bytes.size(), kRequestLineStart.size());
  if (first_bytes.substr(0, public_part) != kRequestLineStart.substr(0, public_part)) return Verdict::kRefused;
  if (first_bytes.size() < size()) return Verdict::kUndecided;
  const std::string_view sent = first_bytes.substr(kRequestLineStart.size(), token_.size());
  // CRYPTO_memcmp takes equally long wherever the bytes differ, so timing does not tell how much
  // matched. The length check above ensures a full token's worth to compare.
  return CRYPTO_memcmp(sent.data(), token_.data(), token_.size()) == 0 ? Verdict::kProven : Verdict::kRefused;
}

}  // namespace kestrova::native_ws
