/*
 * Pins a server by the SHA-256 hash of its certificate. Hex text is parsed into a fingerprint, and
 * a verifier holding one hashes the certificate it is given and compares the two. A mismatch
 * becomes an error whose text shows shortened hashes and whose code lets callers recognise a
 * rejected certificate.
 */
#include "kestrova/transport/fingerprint.hpp"

#include "kestrova/transport/quic/quic_error.hpp"

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <algorithm>

namespace kestrova::transport {
namespace {

std::optional<std::uint8_t> hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// The byte as a character literal: in single quotes, escaped the way a debugger shows a
// char. A byte above 0x7f stands for the code point of the same value.
std::string char_literal(unsigned char b) {
  switch (b) {
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\0': return "'\\0'";
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    default: break;
  }
  const bool printable = (b >= 0x20 && b < 0x7f) || (b >= 0xa0 && b != 0xad);
  if (!printable) return fmt::format("'\\u{{{:x}}}'", b);
  if (b < 0x80) return fmt::format("'{}'", static_cast<char>(b));
  // Two-byte UTF-8 encoding of U+0080..U+00FF.
  const char utf8[] = {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))};
  // For 0xe9 the two bytes are 0xC3 and 0xA9, so the error text stays valid UTF-8.
  return fmt::format("'{}'", std::string_view(utf8, 2));
}

std::string hex_prefix(const Fingerprint& fp, std::size_t bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) fmt::format_to(std::back_inserter(out), "{:02x}", fp[i]);
  return out;
}

}  // namespace

Result<Fingerprint> parse_fingerprint_hex(std::string_view text) {
  constexpr std::size_t kDigits = 64;
  // Settling the exact length first keeps the indices 2 * i and 2 * i + 1 inside the text.
  // Separators are not skipped: a colon is reported as an invalid char.
  if (text.size() != kDigits)
    return Error(fmt::format("fingerprint must be {} hex chars; got {}", kDigits, text.size()));
  Fingerprint out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto hi = hex_value(text[2 * i]);
    if (!hi) return Error(fmt::format("invalid hex char: {}", char_literal(text[2 * i])));
    const auto lo = hex_value(text[2 * i + 1]);
    if (!lo) return Error(fmt::format("invalid hex char: {}", char_literal(text[2 * i + 1])));
    // The first digit is the high half: "3f" gives 3 << 4 | 15, which is 63.
    out[i] = static_cast<std::uint8_t>(*hi << 4 | *lo);
  }
  return out;
}

// Hashes the whole DER encoding, not just the public key, so a reissued certificate differs even
// when its key is the same.
Fingerprint certificate_fingerprint(std::span<const std::uint8_t> der) {
  Fingerprint out{};
  gnutls_hash_fast(GNUTLS_DIG_SHA256, der.data(), der.size(), out.data());
  return out;
}

std::string FingerprintMismatch::display() const {
  return fmt::format("relay cert fingerprint mismatch (expected {}\u2026, got {}\u2026)", expected,
                     actual);
}

std::string FingerprintMismatch::debug() const {
  return fmt::format("FingerprintMismatch {{ expected: \"{}\", actual: \"{}\" }}", expected, actual);
}

FingerprintVerifier::FingerprintVerifier(const Fingerprint& expected) : expected_(expected) {}

Result<void> FingerprintVerifier::verify_server_cert(std::span<const std::uint8_t> end_entity_der,
                                                     CertificateCheck check) const {
  if (check == CertificateCheck::Unpinned) return {};

  const Fingerprint actual = certificate_fingerprint(end_entity_der);
  if (std::equal(actual.begin(), actual.end(), expected_.begin())) return {};
  // The comparison covered every byte, but the text keeps 8 bytes (16 hex digits) of each hash, so
  // two that differ only later look alike in the message.
  const FingerprintMismatch mismatch{hex_prefix(expected_, 8), hex_prefix(actual, 8)};
  return Error(mismatch.display(), to_error_code(QuicError::CertificateRejected));
}

std::string FingerprintVerifier::debug() const {
  return fmt::format("FingerprintVerifier({}\u2026)", hex_prefix(expected_, 4));
}

}  // namespace kestrova::transport
