/*
 * Pins the exact bytes that go into the handshake transcript, then ties the built transcript to
 * them by hashing the same input separately. A last test shows that the digest depends on key
 * order and version, and on nothing that varies between calls.
 */
#include "kestrova/e2e_crypto/constants.hpp"
#include "kestrova/e2e_crypto/transcript.hpp"

#include "hex.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace kestrova::e2e_crypto {
namespace {

PublicKey filled(std::uint8_t b) {
  PublicKey k;
  k.fill(b);
  return k;
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

TEST(Transcript, InputLayout) {
  const PublicKey viewer = filled(0xaa), host = filled(0xbb);
  const auto in = handshake_transcript_input(PROTOCOL_VERSION, viewer, host);
  // The size is 29 label bytes, one zero byte, 4 version bytes and two 32-byte keys. The keys
  // therefore start at 34 and 66.
  static_assert(in.size() == 98);
  EXPECT_EQ(std::string(in.begin(), in.begin() + 29), TRANSCRIPT_LABEL);
  EXPECT_EQ(in[29], 0x00);
  EXPECT_EQ(test::hex(std::span(in).subspan(30, 4)), "00000004");
  EXPECT_TRUE(std::equal(viewer.begin(), viewer.end(), in.begin() + 34));
  EXPECT_TRUE(std::equal(host.begin(), host.end(), in.begin() + 66));
}

TEST(Transcript, DigestIsSha256OfTheInput) {
  const PublicKey viewer = filled(0x01), host = filled(0x02);
  // Four different bytes expose the byte order: the version is written with its highest byte
  // first.
  const auto input = handshake_transcript_input(0x01020304, viewer, host);
  EXPECT_EQ(test::hex(std::span(input).subspan(30, 4)), "01020304");
  EXPECT_EQ(build_handshake_transcript(0x01020304, viewer, host).finalize(), sha256(input));
}

TEST(Transcript, KeyOrderAndVersionChangeTheDigest) {
  const PublicKey viewer = filled(0x01), host = filled(0x02);
  const auto base = build_handshake_transcript(4, viewer, host).finalize();
  EXPECT_NE(base, build_handshake_transcript(4, host, viewer).finalize());
  EXPECT_NE(base, build_handshake_transcript(5, viewer, host).finalize());
  EXPECT_EQ(base, build_handshake_transcript(4, viewer, host).finalize());
}

}  // namespace
}  // namespace kestrova::e2e_crypto
