#pragma once

#include "kestrova/e2e_crypto/aead_key.hpp"
#include "kestrova/e2e_crypto/ephemeral_keypair.hpp"
#include "kestrova/error.hpp"

namespace kestrova::e2e_crypto {

// The seven per-stream keys of one session (v2h = viewer to host, h2v = host to viewer).
struct StreamKeys {
  AeadKey primary_v2h;
  AeadKey primary_h2v;
  AeadKey fileop_v2h;
  AeadKey fileop_h2v;
  AeadKey audio_v2h;
  AeadKey audio_h2v;
  AeadKey audio_direct_h2v;
};

// Derives them in the table's order, each direction from its own base key, and drops
// (wipes) the base keys. A failure names the key, e.g. "derive fileop h2v subkey: ...".
Result<StreamKeys> derive_stream_keys(BaseKeys base);

}  // namespace kestrova::e2e_crypto
