/*
 * Names the ways sealing or opening a record fails, with display text.
 */
#pragma once

#include <string_view>

namespace kestrova::e2e_crypto {

enum class AeadError {
  SealFailed,
  OpenFailed,
  NonceExhausted,
  CiphertextTooShort,
};
std::string_view display(AeadError e);

}  // namespace kestrova::e2e_crypto
