/*
 * Creates a single-use X25519 key pair and combines it with the peer's public key and the
 * handshake transcript into one base key per direction. Both ways of generating a pair share
 * generate_from() and differ only in where the 32 secret bytes come from.
 */
#include "kestrova/e2e_crypto/ephemeral_keypair.hpp"

#include "kestrova/e2e_crypto/constants.hpp"
#include "kestrova/e2e_crypto/handshake_error.hpp"
#include "kestrova/e2e_crypto/hkdf.hpp"

#include <openssl/rand.h>

namespace kestrova::e2e_crypto {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

Result<EphemeralKeypair> EphemeralKeypair::generate() {
  // The private DRBG, seeded from the operating system; no fallback when it fails.
  return generate_from([](std::span<std::uint8_t> out) {
    return RAND_priv_bytes(out.data(), static_cast<int>(out.size())) == 1;
  });
}

Result<EphemeralKeypair> EphemeralKeypair::generate_with_random_for_testing(
    const std::function<bool(std::span<std::uint8_t>)>& fill) {
  return generate_from(fill);
}

Result<EphemeralKeypair> EphemeralKeypair::generate_from(
    const std::function<bool(std::span<std::uint8_t>)>& fill) {
  EphemeralKeypair pair;
  if (!fill(pair.secret_.span())) return Error(HandshakeError::RandomSourceFailed);
  KR_TRY(pair.public_, x25519_base(pair.secret_.span()));
  return pair;
}

Result<BaseKeys> EphemeralKeypair::finish(const PublicKey& peer_public, Transcript transcript) && {
  auto shared = x25519(secret_.span(), peer_public);
  // Wiped before the result is checked, so the error return leaves no secret behind either.
  secret_.wipe();
  if (!shared) return std::move(shared).error();
  const auto digest = std::move(transcript).finalize();

  SecretBytes<2 * KEY_LEN> okm;
  KR_CHECK(hkdf_sha256(shared->span(), digest, as_bytes(SESSION_KEY_LABEL), okm.span()));
  // Bytes 0 to 31 become viewer_to_host and bytes 32 to 63 host_to_viewer. Both ends must split
  // alike, or neither could open the other's records.
  auto v2h = AeadKey::from_raw(okm.span().first<KEY_LEN>());
  if (!v2h) return std::move(v2h).error();
  auto h2v = AeadKey::from_raw(okm.span().last<KEY_LEN>());
  if (!h2v) return std::move(h2v).error();
  return BaseKeys{std::move(*v2h), std::move(*h2v)};
}

}  // namespace kestrova::e2e_crypto
