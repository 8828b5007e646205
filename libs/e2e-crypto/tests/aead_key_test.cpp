/*
 * Checks AeadKey from the outside: record layout, nonce format, counter movement on success and
 * failure, key separation and wiping. Most cases seal with one copy of a key and open with
 * another, so the two counters move independently as they would at two ends of a connection. One
 * case decrypts with plain OpenSSL calls instead, so that a matching mistake in seal() and open()
 * could not hide.
 */
#include "kestrova/e2e_crypto/aead_error.hpp"
#include "kestrova/e2e_crypto/aead_key.hpp"
#include "kestrova/e2e_crypto/constants.hpp"

#include "hex.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <new>
#include <string_view>

namespace kestrova::e2e_crypto {
namespace {

using test::all_zero;

// Fills the whole key with one byte value, so equal arguments give equal keys. A construction
// failure is thrown, because a helper that returns a key cannot use the ASSERT macros.
AeadKey key_from(std::uint8_t fill) {
  std::array<std::uint8_t, KEY_LEN> raw;
  raw.fill(fill);
  auto key = AeadKey::from_raw(raw);
  if (!key) throw ErrorException(key.error());
  return std::move(*key);
}

// The span only borrows the characters; the callers pass string literals, which outlive it.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string text(const ByteBuffer& b) { return std::string(b.begin(), b.end()); }

// A sender's and a receiver's copy of the same key.
struct KeyPair {
  AeadKey sealer = key_from(0x5a);
  AeadKey opener = key_from(0x5a);
};

// Even an empty record uses up a nonce, so both counters must move to 1.
TEST(AeadKey, EmptyPlaintextSealsToTagOnly) {
  KeyPair k;
  auto record = k.sealer.seal({});
  ASSERT_TRUE(record);
  EXPECT_EQ(record->size(), TAG_LEN);
  auto plain = k.opener.open(*record);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->empty());
  EXPECT_EQ(k.sealer.counter(), 1u);
  EXPECT_EQ(k.opener.counter(), 1u);
}

// The record is tag then ciphertext, and the nonce four zero bytes then the counter.
TEST(AeadKey, ThirdRecordOpensWithRawCipherAndCounterTwoNonce) {
  AeadKey key = key_from(0x07);
  ASSERT_TRUE(key.seal(bytes("one")));
  ASSERT_TRUE(key.seal(bytes("two")));
  auto record = key.seal(bytes("third frame"));
  ASSERT_TRUE(record);
  ASSERT_EQ(record->size(), TAG_LEN + 11);

  // The two earlier seals used counters 0 and 1, so the third record must open under 2, placed in
  // the last byte by the big-endian layout.
  const std::uint8_t nonce[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::uint8_t plain[11];
  std::uint8_t tag[TAG_LEN];
  std::copy_n(record->begin(), TAG_LEN, tag);
  int len = 0, final_len = 0;
  ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.raw_key_for_testing().data(),
                               nonce),
            1);
  ASSERT_EQ(EVP_DecryptUpdate(ctx, plain, &len, record->data() + TAG_LEN, 11), 1);
  // The expected tag must be in place before the final call, which is what compares it.
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, TAG_LEN, tag), 1);
  EXPECT_EQ(EVP_DecryptFinal_ex(ctx, plain + len, &final_len), 1);
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(std::string_view(reinterpret_cast<char*>(plain), 11), "third frame");
}

// Flips a single bit at each edge of the tag and of the ciphertext. The record is 16 + 7 = 23
// bytes, so TAG_LEN + 6 is its last index, 22.
TEST(AeadKey, TamperedRecordFailsAndLeavesCounter) {
  KeyPair fresh;
  const auto genuine = fresh.sealer.seal(bytes("payload")).value();
  struct Row {
    const char* name;
    std::size_t byte;
    std::uint8_t mask;
  } rows[] = {
      {"tag first bit", 0, 0x01},
      {"tag last bit", TAG_LEN - 1, 0x80},
      {"ciphertext first bit", TAG_LEN, 0x01},
      {"ciphertext last bit", TAG_LEN + 6, 0x80},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // New keys for each row put both counters back to 0, so one row's failure cannot affect the
    // next.
    KeyPair k;
    auto first = k.sealer.seal(bytes("payload")).value();
    auto second = k.sealer.seal(bytes("next")).value();
    auto third = k.sealer.seal(bytes("after")).value();
    // Sealing is deterministic for a given key, counter and plaintext, so this shows the record
    // was genuine before the bit was flipped.
    ASSERT_EQ(first, genuine);
    first[row.byte] ^= row.mask;

    auto r = k.opener.open(first);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(AeadError::OpenFailed));
    EXPECT_EQ(r.error().message(), "AEAD open failed (tampering, wrong key, or out-of-order frame)");
    EXPECT_EQ(k.opener.counter(), 0u);
    // The counter stayed behind, so the stream is lost from here on.
    EXPECT_FALSE(k.opener.open(second));
    EXPECT_FALSE(k.opener.open(third));
    EXPECT_EQ(k.opener.counter(), 0u);
  }
}

TEST(AeadKey, ShortRecordFailsAndNextGenuineRecordOpens) {
  KeyPair k;
  const auto record = k.sealer.seal(bytes("hello")).value();
  // One byte less than a tag, the longest length that is still too short.
  const std::vector<std::uint8_t> short_record(15, 0);
  auto r = k.opener.open(short_record);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(AeadError::CiphertextTooShort));
  EXPECT_EQ(r.error().message(), "ciphertext shorter than AEAD tag length");
  EXPECT_EQ(k.opener.counter(), 0u);
  // The short record did not use up counter 0, so the genuine first record still opens.
  auto plain = k.opener.open(record);
  ASSERT_TRUE(plain);
  EXPECT_EQ(text(*plain), "hello");
}

TEST(AeadKey, CounterLimit) {
  KeyPair k;
  // Starting one below the limit reaches the boundary with a single record instead of 2^64 of
  // them.
  k.sealer.set_counter_for_testing(AeadKey::EXHAUSTED - 1);
  k.opener.set_counter_for_testing(AeadKey::EXHAUSTED - 1);
  // The last usable counter still works.
  auto last = k.sealer.seal(bytes("last"));
  ASSERT_TRUE(last);
  ASSERT_TRUE(k.opener.open(*last));
  EXPECT_EQ(k.sealer.counter(), AeadKey::EXHAUSTED);
  EXPECT_EQ(k.opener.counter(), AeadKey::EXHAUSTED);

  auto sealed = k.sealer.seal(bytes("more"));
  ASSERT_FALSE(sealed);
  EXPECT_TRUE(sealed.error().is(AeadError::NonceExhausted));
  EXPECT_EQ(sealed.error().message(),
            "nonce counter exhausted (2^64 frames in one session); rekey required");
  // Replaying the last record reports exhaustion rather than OpenFailed, because the counter is
  // checked before the cipher runs.
  auto opened = k.opener.open(*last);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().is(AeadError::NonceExhausted));
  EXPECT_EQ(k.sealer.counter(), AeadKey::EXHAUSTED);
  EXPECT_EQ(k.opener.counter(), AeadKey::EXHAUSTED);
}

TEST(AeadKey, OneKeyNeverOpensAnothersRecords) {
  AeadKey base_v2h = key_from(1), base_h2v = key_from(2);
  auto primary_v2h = base_v2h.derive_subkey(subkey_label::PRIMARY).value();
  auto primary_h2v = base_h2v.derive_subkey(subkey_label::PRIMARY).value();
  auto fileop_v2h = base_v2h.derive_subkey(subkey_label::FILEOP).value();
  // Every key here is still at counter 0, so the nonces match and only the differing key can make
  // the opens below fail.
  const auto record = primary_v2h.seal(bytes("input")).value();

  struct Row {
    const char* name;
    AeadKey* key;
  } rows[] = {{"other direction", &primary_h2v}, {"other stream", &fileop_v2h}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = row.key->open(record);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(AeadError::OpenFailed));
  }
}

TEST(AeadKey, DeriveSubkey) {
  AeadKey base = key_from(9);
  // A nonzero base counter shows both that a subkey starts at 0 rather than inheriting it and that
  // deriving does not move it.
  base.set_counter_for_testing(41);
  auto a = base.derive_subkey("audio").value();
  auto again = base.derive_subkey("audio").value();
  // This label begins with the other one, so the inequality below shows that the whole label
  // counts.
  auto direct = base.derive_subkey("audio-direct").value();
  EXPECT_TRUE(std::ranges::equal(a.raw_key_for_testing(), again.raw_key_for_testing()));
  EXPECT_FALSE(std::ranges::equal(a.raw_key_for_testing(), direct.raw_key_for_testing()));
  EXPECT_EQ(a.counter(), 0u);
  EXPECT_EQ(base.counter(), 41u);
  EXPECT_TRUE(std::ranges::all_of(base.raw_key_for_testing(), [](auto b) { return b == 9; }));
}

TEST(AeadKey, DroppedAndMovedFromKeysAreWiped) {
  // The key is built in a local buffer that outlives it, so its bytes can still be examined after
  // the destructor has run.
  alignas(AeadKey) unsigned char storage[sizeof(AeadKey)];
  AeadKey original = key_from(0x77);
  auto* key = new (storage) AeadKey(std::move(original));
  EXPECT_TRUE(all_zero(original.raw_key_for_testing()));
  // The move took the cipher context as well, so begin() fails and nothing is sealed under the
  // wiped key.
  EXPECT_FALSE(original.seal(bytes("x")));

  // The address is taken while the key is alive, and the next check proves the bytes are nonzero,
  // so the zeros found at the end must come from the destructor.
  const std::uint8_t* raw = key->raw_key_for_testing().data();
  ASSERT_FALSE(all_zero(key->raw_key_for_testing()));
  ASSERT_TRUE(key->seal(bytes("still works")));
  key->~AeadKey();
  EXPECT_TRUE(all_zero(std::span(raw, KEY_LEN)));
}

}  // namespace
}  // namespace kestrova::e2e_crypto
