/*
 * Exercises the key agreement from an ephemeral pair to the stream keys. Pairs are built from
 * fixed fill bytes, finished against a peer key and a transcript, and the derived keys are
 * flattened into byte vectors for comparison. The tests then change one input at a time, the key
 * order or the version, and expect each derived key to change. Because finish() uses up its pair,
 * a test copies the public keys first or rebuilds the pair from the same fill. The last tests look
 * at the secret's memory after finish() and after destruction.
 */
#include "kestrova/e2e_crypto/ephemeral_keypair.hpp"
#include "kestrova/e2e_crypto/handshake_error.hpp"
#include "kestrova/e2e_crypto/stream_keys.hpp"

#include "hex.hpp"

#include <gtest/gtest.h>

#include <new>
#include <vector>

namespace kestrova::e2e_crypto {
namespace {

using test::all_zero;

// The same fill gives the same pair again, so a test can use one up and build another. Failure
// throws, because the ASSERT macros only work in functions returning void.
EphemeralKeypair pair_from(std::uint8_t fill) {
  auto pair = EphemeralKeypair::generate_with_random_for_testing([fill](std::span<std::uint8_t> out) {
    std::fill(out.begin(), out.end(), fill);
    return true;
  });
  if (!pair) throw ErrorException(pair.error());
  return std::move(*pair);
}

// Copies the bytes, so the result outlives a temporary StreamKeys. The list order fixes the index
// printed by failing tests: 0 is primary_v2h and 6 is audio_direct_h2v.
std::vector<std::vector<std::uint8_t>> raw_keys(const StreamKeys& k) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const AeadKey* key : {&k.primary_v2h, &k.primary_h2v, &k.fileop_v2h, &k.fileop_h2v,
                             &k.audio_v2h, &k.audio_h2v, &k.audio_direct_h2v}) {
    auto raw = key->raw_key_for_testing();
    out.emplace_back(raw.begin(), raw.end());
  }
  return out;
}

// Takes the pair by value because finishing consumes it. The transcript is used as given, so
// putting the viewer's key first is up to the caller.
StreamKeys session_keys(EphemeralKeypair own, const PublicKey& peer, Transcript transcript) {
  auto base = std::move(own).finish(peer, std::move(transcript));
  if (!base) throw ErrorException(base.error());
  auto keys = derive_stream_keys(std::move(*base));
  if (!keys) throw ErrorException(keys.error());
  return std::move(*keys);
}

TEST(EphemeralKeypair, GenerateDrawsFreshSecrets) {
  auto a = EphemeralKeypair::generate();
  auto b = EphemeralKeypair::generate();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(all_zero(a->secret_for_testing()));
  EXPECT_NE(a->public_key(), b->public_key());
}

TEST(EphemeralKeypair, FailedRandomSourceFailsTheHandshake) {
  auto pair = EphemeralKeypair::generate_with_random_for_testing(
      [](std::span<std::uint8_t>) { return false; });
  ASSERT_FALSE(pair);
  EXPECT_TRUE(pair.error().is(HandshakeError::RandomSourceFailed));
}

TEST(EphemeralKeypair, ViewerAndHostDeriveTheSameSevenKeys) {
  auto viewer = pair_from(0x11);
  auto host = pair_from(0x22);
  // Copied before the pairs are moved away, since both sides' transcripts still need both keys.
  const PublicKey viewer_pub = viewer.public_key(), host_pub = host.public_key();

  // Both sides put the viewer's key first.
  auto v = session_keys(std::move(viewer), host_pub,
                        build_handshake_transcript(PROTOCOL_VERSION, viewer_pub, host_pub));
  auto h = session_keys(std::move(host), viewer_pub,
                        build_handshake_transcript(PROTOCOL_VERSION, viewer_pub, host_pub));
  const auto vk = raw_keys(v), hk = raw_keys(h);
  EXPECT_EQ(vk, hk);
  // Starting j at i + 1 visits each pair of keys once, 21 for seven keys, and never compares a key
  // with itself.
  for (std::size_t i = 0; i < vk.size(); ++i) {
    for (std::size_t j = i + 1; j < vk.size(); ++j) EXPECT_NE(vk[i], vk[j]) << i << " vs " << j;
  }

  const std::uint8_t input[] = {1, 2, 3};
  auto record = v.primary_v2h.seal(input);
  ASSERT_TRUE(record);
  auto opened = h.primary_v2h.open(*record);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(std::equal(opened->begin(), opened->end(), std::begin(input), std::end(input)));
}

TEST(EphemeralKeypair, SwappedPublicKeysChangeEveryKey) {
  const PublicKey viewer_pub = pair_from(0x11).public_key(), host_pub = pair_from(0x22).public_key();
  auto right = raw_keys(session_keys(pair_from(0x11), host_pub,
                                     build_handshake_transcript(4, viewer_pub, host_pub)));
  // The secret and the peer key match the run above, so only the order inside the transcript can
  // cause a difference.
  auto swapped = raw_keys(session_keys(pair_from(0x11), host_pub,
                                       build_handshake_transcript(4, host_pub, viewer_pub)));
  for (std::size_t i = 0; i < right.size(); ++i) EXPECT_NE(right[i], swapped[i]) << "key " << i;
}

TEST(EphemeralKeypair, SameInputsSameKeysOtherVersionOtherKeys) {
  const PublicKey a_pub = pair_from(0x11).public_key(), b_pub = pair_from(0x22).public_key();
  auto first = raw_keys(session_keys(pair_from(0x11), b_pub, build_handshake_transcript(4, a_pub, b_pub)));
  auto again = raw_keys(session_keys(pair_from(0x11), b_pub, build_handshake_transcript(4, a_pub, b_pub)));
  auto v5 = raw_keys(session_keys(pair_from(0x11), b_pub, build_handshake_transcript(5, a_pub, b_pub)));
  EXPECT_EQ(first, again);
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_NE(first[i], v5[i]) << "key " << i;
}

TEST(EphemeralKeypair, FinishWipesTheSecretOnSuccessAndFailure) {
  const PublicKey good = pair_from(0x22).public_key();
  const PublicKey low_order{};  // all zeros
  struct Row {
    const char* name;
    const PublicKey* peer;
    bool succeeds;
  } rows[] = {{"success", &good, true}, {"low-order peer key", &low_order, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs its own pair, as the previous one has been finished.
    auto pair = pair_from(0x11);
    const PublicKey own = pair.public_key();
    auto base = std::move(pair).finish(*row.peer, build_handshake_transcript(4, own, *row.peer));
    EXPECT_EQ(base.has_value(), row.succeeds);
    if (!row.succeeds) {
      EXPECT_TRUE(base.error().is(HandshakeError::AllZeroSharedSecret));
      EXPECT_EQ(base.error().message(),
                "X25519 shared secret is all zeros (peer public key of low order)");
    }
    // std::move is only a cast, so the pair still exists here and its secret can be read. The
    // low-order row covers the error path as well.
    EXPECT_TRUE(all_zero(pair.secret_for_testing()));
  }
}

TEST(EphemeralKeypair, DroppedUnfinishedPairIsWiped) {
  // Raw storage lets the destructor run by hand while the test still owns the bytes.
  alignas(EphemeralKeypair) unsigned char storage[sizeof(EphemeralKeypair)];
  auto* pair = new (storage) EphemeralKeypair(pair_from(0x33));
  const std::uint8_t* secret = pair->secret_for_testing().data();
  // Without this check, a secret that was zero from the start would make the final expectation
  // pass for nothing.
  ASSERT_FALSE(all_zero(pair->secret_for_testing()));
  pair->~EphemeralKeypair();
  EXPECT_TRUE(all_zero(std::span(secret, 32)));
}

}  // namespace
}  // namespace kestrova::e2e_crypto
