#pragma once
// Constants both ends of a session must agree on.

#include "kestrova/e2e_crypto/build_labels.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrova::e2e_crypto {

// Hashed at the start of the handshake transcript, followed by one zero byte.
inline constexpr std::string_view TRANSCRIPT_LABEL = build::TRANSCRIPT_LABEL;
// HKDF info of the expansion into the two directional base keys.
inline constexpr std::string_view SESSION_KEY_LABEL = build::SESSION_KEY_LABEL;
static_assert(TRANSCRIPT_LABEL.size() == 29);
static_assert(SESSION_KEY_LABEL.size() == 18);

// The version mixed into the transcript; ClientHello carries the same number.
inline constexpr std::uint32_t PROTOCOL_VERSION = 4;

// HKDF info of the per-stream subkeys (no terminator).
namespace subkey_label {
inline constexpr std::string_view PRIMARY = "primary";
inline constexpr std::string_view FILEOP = "fileop";
inline constexpr std::string_view AUDIO = "audio";
inline constexpr std::string_view AUDIO_DIRECT = "audio-direct";
}  // namespace subkey_label

inline constexpr std::size_t KEY_LEN = 32;
inline constexpr std::size_t TAG_LEN = 16;
inline constexpr std::size_t NONCE_LEN = 12;

}  // namespace kestrova::e2e_crypto
