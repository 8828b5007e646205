/*
 * Turns an AEAD failure code into a fixed English message; the return after the switch covers a
 * value that matches none of the cases.
 */
#include "kestrova/e2e_crypto/aead_error.hpp"

namespace kestrova::e2e_crypto {

std::string_view display(AeadError e) {
  switch (e) {
    case AeadError::SealFailed: return "AEAD seal failed";
    case AeadError::OpenFailed:
      return "AEAD open failed (tampering, wrong key, or out-of-order frame)";
    case AeadError::NonceExhausted:
      return "nonce counter exhausted (2^64 frames in one session); rekey required";
    case AeadError::CiphertextTooShort: return "ciphertext shorter than AEAD tag length";
  }
  return "AEAD error";
}

}  // namespace kestrova::e2e_crypto
