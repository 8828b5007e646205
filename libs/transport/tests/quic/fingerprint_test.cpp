// Parsing the published fingerprint, and the pinning check itself.

#include "kestrova/transport/fingerprint.hpp"
#include "kestrova/transport/quic/quic_error.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

namespace kestrova::transport {
namespace {

// 64 digits for 32 bytes, written pair by pair in the order of expected_bytes(). The two must be
// changed together.
const std::string kLower = "00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978";

Fingerprint expected_bytes() {
  return {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff,
          0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78};
}

// Works on a copy, so calls can be nested to place several bad characters. The position must lie
// inside the string.
std::string with_char_at(std::string s, std::size_t pos, char c) {
  s[pos] = c;
  return s;
}

std::string upper(std::string s) {
  // The cast matters because toupper is undefined for negative values other than EOF, and char may
  // be signed.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(ParseFingerprintHex, Table) {
  struct Row {
    const char* name;
    std::string text;
    std::optional<std::string> error;  // nullopt: parses to expected_bytes()
  };
  std::string mixed = kLower;
  // A step of 3 against pairs of 2 changes sometimes the first digit of a byte and sometimes the
  // second, giving pairs such as "aA" and "Cc".
  for (std::size_t i = 0; i < mixed.size(); i += 3) mixed[i] = static_cast<char>(std::toupper(mixed[i]));
  // The length is checked before the characters: with "0x" in front the error is the count of 66,
  // not the 'x'. After that the text is scanned from the left, so 'z' at 3 is reported before 'g'
  // at 10. Length means bytes: 62 digits and one two-byte character make 64, and the error shows
  // the first of those two bytes as a character of its own.
  const Row rows[] = {
      {.name = "lower case", .text = kLower, .error = std::nullopt},
      {.name = "upper case", .text = upper(kLower), .error = std::nullopt},
      {.name = "mixed case", .text = mixed, .error = std::nullopt},
      {.name = "63 chars", .text = kLower.substr(1), .error = "fingerprint must be 64 hex chars; got 63"},
      {.name = "0x prefix", .text = "0x" + kLower, .error = "fingerprint must be 64 hex chars; got 66"},
      {.name = "empty", .text = "", .error = "fingerprint must be 64 hex chars; got 0"},
      {.name = "g at 10", .text = with_char_at(kLower, 10, 'g'), .error = "invalid hex char: 'g'"},
      {.name = "first bad char wins",
       .text = with_char_at(with_char_at(kLower, 10, 'g'), 3, 'z'),
       .error = "invalid hex char: 'z'"},
      {.name = "second of a pair", .text = with_char_at(kLower, 11, 'x'), .error = "invalid hex char: 'x'"},
      {.name = "newline", .text = with_char_at(kLower, 0, '\n'), .error = "invalid hex char: '\\n'"},
      {.name = "quote", .text = with_char_at(kLower, 0, '\''), .error = "invalid hex char: '\\''"},
      {.name = "tab", .text = with_char_at(kLower, 0, '\t'), .error = "invalid hex char: '\\t'"},
      {.name = "control", .text = with_char_at(kLower, 0, '\x01'), .error = "invalid hex char: '\\u{1}'"},
      {.name = "two-byte UTF-8 at the end",
       .text = kLower.substr(0, 62) + "\u00e9",
       .error = "invalid hex char: '\u00c3'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto got = parse_fingerprint_hex(row.text);
    if (!row.error) {
      ASSERT_TRUE(got) << got.error().chain();
      EXPECT_EQ(*got, expected_bytes());
    } else {
      ASSERT_FALSE(got);
      // The whole chain is compared, so any context added around the message would fail the row.
      EXPECT_EQ(got.error().chain(), *row.error);
    }
  }
}

TEST(FingerprintVerifier, PinsUnlessTheDialAsksForNoPin) {
  // Four arbitrary bytes are enough, as the fingerprint is computed over the raw bytes and no
  // certificate has to be parsed.
  const std::vector<std::uint8_t> cert = {1, 2, 3, 4};
  const Fingerprint right = certificate_fingerprint(cert);
  const FingerprintVerifier pinned_right(right);
  const FingerprintVerifier pinned_wrong(expected_bytes());

  EXPECT_TRUE(pinned_right.verify_server_cert(cert, CertificateCheck::Pinned));
  // The same wrong pin is accepted here and refused below; only the CertificateCheck argument
  // differs.
  EXPECT_TRUE(pinned_wrong.verify_server_cert(cert, CertificateCheck::Unpinned));
  {
    const auto verdict = pinned_wrong.verify_server_cert(cert, CertificateCheck::Pinned);
    ASSERT_FALSE(verdict);
    EXPECT_TRUE(verdict.error().is(QuicError::CertificateRejected));
    // The message shows the first 8 bytes of each fingerprint, 16 hex digits, followed by an
    // ellipsis. The actual part is computed from the certificate bytes, so no digest is written
    // into the test.
    const auto expected = fmt::format("relay cert fingerprint mismatch (expected 0011223344556677\u2026, got {:02x}\u2026)",
                                      fmt::join(std::span(right).first(8), ""));
    EXPECT_EQ(verdict.error().chain(), expected);
  }
}

// The verifier's debug text is shorter than the mismatch message, with 4 bytes against 8.
// FingerprintMismatch holds its strings without the ellipsis: display() adds it, while debug()
// prints the fields as they are, in quotes.
TEST(FingerprintVerifier, DebugTexts) {
  EXPECT_EQ(FingerprintVerifier(expected_bytes()).debug(), "FingerprintVerifier(00112233\u2026)");
  const FingerprintMismatch m{"0011223344556677", "8899aabbccddeeff"};
  EXPECT_EQ(m.debug(), R"(FingerprintMismatch { expected: "0011223344556677", actual: "8899aabbccddeeff" })");
  EXPECT_EQ(m.display(), "relay cert fingerprint mismatch (expected 0011223344556677\u2026, got 8899aabbccddeeff\u2026)");
}

}  // namespace
}  // namespace kestrova::transport
