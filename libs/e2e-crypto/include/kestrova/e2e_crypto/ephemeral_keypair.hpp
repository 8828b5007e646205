#pragma once

#include "kestrova/e2e_crypto/aead_key.hpp"
#include "kestrova/e2e_crypto/secure_wipe.hpp"
#include "kestrova/e2e_crypto/transcript.hpp"
#include "kestrova/e2e_crypto/x25519.hpp"
#include "kestrova/error.hpp"

#include <functional>
#include <span>

namespace kestrova::e2e_crypto {

struct BaseKeys {
  AeadKey viewer_to_host;
  AeadKey host_to_viewer;
};

// One connection attempt's X25519 key pair. finish() consumes it; its secret is wiped
// then, or when the pair is dropped unfinished.
class EphemeralKeypair {
 public:
  // Fails with HandshakeError::RandomSourceFailed rather than use a weaker source.
  static Result<EphemeralKeypair> generate();
  // Draws the secret through `fill` instead of the random source.
  static Result<EphemeralKeypair> generate_with_random_for_testing(
      const std::function<bool(std::span<std::uint8_t>)>& fill);

  EphemeralKeypair(EphemeralKeypair&&) noexcept = default;
  EphemeralKeypair& operator=(EphemeralKeypair&&) noexcept = default;

  const PublicKey& public_key() const { return public_; }

  // X25519 with the peer's key, HKDF-Extract salted with the transcript digest, and
  // HKDF-Expand to the two base keys. The secret is wiped whatever the outcome.
  Result<BaseKeys> finish(const PublicKey& peer_public, Transcript transcript) &&;

  std::span<const std::uint8_t, 32> secret_for_testing() const { return secret_.span(); }

 private:
  EphemeralKeypair() = default;
  static Result<EphemeralKeypair> generate_from(
      const std::function<bool(std::span<std::uint8_t>)>& fill);

  SecretBytes<32> secret_;
  PublicKey public_{};
};

}  // namespace kestrova::e2e_crypto
