/*
 * Serialises the handshake's public values into a fixed layout and hashes them with SHA-256.
 * build_handshake_transcript() returns the hash still running, so more bytes can be absorbed
 * before finalize() ends it.
 */
#include "kestrova/e2e_crypto/transcript.hpp"

#include "kestrova/e2e_crypto/constants.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace kestrova::e2e_crypto {

// The parts fill the array exactly: 29 label bytes, 1 zero, 4 version bytes and two 32-byte keys
// make 98. std::copy does no bounds check, so a longer label needs a larger TRANSCRIPT_INPUT_LEN.
// Swapping the keys changes the digest, so both ends must pass them in the same order.
std::array<std::uint8_t, TRANSCRIPT_INPUT_LEN> handshake_transcript_input(
    std::uint32_t version, const PublicKey& first, const PublicKey& second) {
  std::array<std::uint8_t, TRANSCRIPT_INPUT_LEN> out{};
  auto it = std::copy(TRANSCRIPT_LABEL.begin(), TRANSCRIPT_LABEL.end(), out.begin());
  *it++ = 0x00;
  // Version 4 is written as 00 00 00 04, whatever the machine's byte order.
  for (int shift = 24; shift >= 0; shift -= 8) *it++ = static_cast<std::uint8_t>(version >> shift);
  it = std::copy(first.begin(), first.end(), it);
  std::copy(second.begin(), second.end(), it);
  return out;
}

void Transcript::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

// SHA-256 fails only when OpenSSL cannot allocate or is broken; neither is a state a
// handshake could recover from, so it surfaces as an exception.
Transcript::Transcript() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) throw std::bad_alloc();
  if (EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 unavailable");
  }
}

Transcript::Transcript(Transcript&&) noexcept = default;
Transcript& Transcript::operator=(Transcript&&) noexcept = default;
Transcript::~Transcript() = default;

void Transcript::absorb(std::span<const std::uint8_t> bytes) {
  if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("SHA-256 update failed");
  }
}

std::array<std::uint8_t, 32> Transcript::finalize() && {
  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &len) != 1 || len != digest.size()) {
    throw std::runtime_error("SHA-256 final failed");
  }
  // The context is spent once the digest is out; nothing may be absorbed into this object
  // afterwards.
  ctx_.reset();
  return digest;
}

Transcript build_handshake_transcript(std::uint32_t version, const PublicKey& first,
                                      const PublicKey& second) {
  Transcript t;
  t.absorb(handshake_transcript_input(version, first, second));
  return t;
}

}  // namespace kestrova::e2e_crypto
