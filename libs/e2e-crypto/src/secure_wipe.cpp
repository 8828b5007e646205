/*
 * Zeroes memory through OpenSSL's cleansing routine, which SecretBytes relies on.
 */
#include "kestrova/e2e_crypto/secure_wipe.hpp"

#include <openssl/crypto.h>

namespace kestrova::e2e_crypto {

void secure_wipe(void* data, std::size_t len) { OPENSSL_cleanse(data, len); }

}  // namespace kestrova::e2e_crypto
