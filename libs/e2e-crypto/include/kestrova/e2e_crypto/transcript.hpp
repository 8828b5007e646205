#pragma once

#include "kestrova/e2e_crypto/x25519.hpp"

#include <array>
#include <cstdint>
#include <memory>

struct evp_md_ctx_st;

namespace kestrova::e2e_crypto {

inline constexpr std::size_t TRANSCRIPT_INPUT_LEN = 98;

// The bytes both sides hash: label, 0x00, version (big-endian), first key, second key.
std::array<std::uint8_t, TRANSCRIPT_INPUT_LEN> handshake_transcript_input(
    std::uint32_t version, const PublicKey& first, const PublicKey& second);

// A running SHA-256 over the handshake transcript.
class Transcript {
 public:
  Transcript();
  Transcript(Transcript&&) noexcept;
  Transcript& operator=(Transcript&&) noexcept;
  ~Transcript();

  void absorb(std::span<const std::uint8_t> bytes);
  std::array<std::uint8_t, 32> finalize() &&;

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

// The session engine passes PROTOCOL_VERSION, its own key first and the host's second.
Transcript build_handshake_transcript(std::uint32_t version, const PublicKey& first,
                                      const PublicKey& second);

}  // namespace kestrova::e2e_crypto
