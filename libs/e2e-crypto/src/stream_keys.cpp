/*
 * Expands the two directional base keys into the session's per-stream keys, one labelled HKDF
 * derivation each. Both directions reuse the same labels, so it is the differing base keys that
 * keep their subkeys apart.
 */
#include "kestrova/e2e_crypto/stream_keys.hpp"

#include "kestrova/e2e_crypto/constants.hpp"

#include <fmt/format.h>

namespace kestrova::e2e_crypto {
namespace {

Result<AeadKey> derive(const AeadKey& base, std::string_view label, std::string_view name) {
  return with_context(base.derive_subkey(label), fmt::format("derive {} subkey", name));
}

}  // namespace

// Taking the base keys by value means they are destroyed on every return, including an early one.
// The first failure ends the sequence and drops the subkeys already made.
Result<StreamKeys> derive_stream_keys(BaseKeys base) {
  const AeadKey& v2h = base.viewer_to_host;
  const AeadKey& h2v = base.host_to_viewer;
  KR_TRY(auto primary_v2h, derive(v2h, subkey_label::PRIMARY, "primary v2h"));
  KR_TRY(auto primary_h2v, derive(h2v, subkey_label::PRIMARY, "primary h2v"));
  KR_TRY(auto fileop_v2h, derive(v2h, subkey_label::FILEOP, "fileop v2h"));
  KR_TRY(auto fileop_h2v, derive(h2v, subkey_label::FILEOP, "fileop h2v"));
  KR_TRY(auto audio_v2h, derive(v2h, subkey_label::AUDIO, "audio v2h"));
  KR_TRY(auto audio_h2v, derive(h2v, subkey_label::AUDIO, "audio h2v"));
  // Only the host-to-viewer direction has this stream.
  KR_TRY(auto audio_direct_h2v, derive(h2v, subkey_label::AUDIO_DIRECT, "audio-direct h2v"));
  return StreamKeys{std::move(primary_v2h), std::move(primary_h2v), std::move(fileop_v2h),
                    std::move(fileop_h2v),  std::move(audio_v2h),   std::move(audio_h2v),
                    std::move(audio_direct_h2v)};
}

}  // namespace kestrova::e2e_crypto
