/*
 * Converts bytes to padded base64 text and back, accepting only the one canonical spelling of each
 * byte string. Encoding appends to the caller's string, three bytes to four characters. Decoding
 * checks the length, runs the full groups through a reverse lookup table built at compile time,
 * then handles the last group apart because only it may carry padding. A failed decode leaves the
 * output empty and returns a decode error that gives the offset of a bad character.
 */
#include "kestrova/proto/base64.hpp"

#include "kestrova/proto/proto_error.hpp"

#include <array>

namespace kestrova::proto::base64_bytes {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Alphabet values stay below 64, so the top bit marks an invalid entry and one OR over a group
// finds any bad character.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kTable = make_table();

Error fail(std::string why) {
  return Error("invalid base64: " + std::move(why), to_error_code(ProtoError::decode));
}

std::string describe_char(unsigned char c) {
  if (c >= 0x21 && c < 0x7F) return fmt::format("character '{}'", static_cast<char>(c));
  return fmt::format("byte 0x{:02x}", c);
}

// Names the first character that is not part of the alphabet at or after `from`.
Error bad_char(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (kTable[c] == kInvalid) {
      if (c == '=') return fail(fmt::format("padding at offset {} before the end", i));
      return fail(fmt::format("invalid {} at offset {}", describe_char(c), i));
    }
  }
  return fail("invalid character");
}

}  // namespace

void encode_append(std::span<const std::uint8_t> bytes, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + encoded_size(bytes.size()));
  char* o = out.data() + start;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 3; n -= 3, p += 3, o += 4) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  // One byte left: 0x4D gives 77 >> 2 = 19 (T) and (77 & 3) << 4 = 16 (Q), so "TQ==".
  if (n == 1) {
    o[0] = kAlphabet[p[0] >> 2];
    o[1] = kAlphabet[(p[0] & 3) << 4];
    o[2] = '=';
    o[3] = '=';
  } else if (n == 2) {
    o[0] = kAlphabet[p[0] >> 2];
    o[1] = kAlphabet[((p[0] & 3) << 4) | (p[1] >> 4)];
    o[2] = kAlphabet[(p[1] & 15) << 2];
    o[3] = '=';
  }
}

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  encode_append(bytes, out);
  return out;
}

Result<void> decode_into(std::string_view text, Bytes& out) {
  out.clear();
  const std::size_t n = text.size();
  // Must come before the group count below, where n / 4 - 1 would wrap around for empty text.
  if (n == 0) return {};
  if (n % 4 != 0) return fail(fmt::format("length {} is not a multiple of 4", n));
  std::size_t pad = 0;
  // Reading n - 2 is in range because n is at least 4 here.
  if (text[n - 1] == '=') pad = text[n - 2] == '=' ? 2 : 1;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());

  // Every group but the last holds four alphabet characters.
  const std::size_t full = n / 4 - 1;
  // Eight characters with one "=" give 8 / 4 * 3 - 1 = 5 bytes.
  out.resize(n / 4 * 3 - pad);
  std::uint8_t* o = out.data();
  for (std::size_t g = 0; g < full; ++g, in += 4, o += 3) {
    const std::uint8_t a = kTable[in[0]], b = kTable[in[1]], c = kTable[in[2]], d = kTable[in[3]];
    if ((a | b | c | d) & 0x80) {
      out.clear();
      return bad_char(text, g * 4);
    }
    const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    o[0] = static_cast<std::uint8_t>(v >> 16);
    o[1] = static_cast<std::uint8_t>(v >> 8);
    o[2] = static_cast<std::uint8_t>(v);
  }

  // The last group carries the padding, and its unused bits must be zero.
  const std::uint8_t a = kTable[in[0]], b = kTable[in[1]];
  // "=" is invalid in the table, so padded positions take zero instead of being looked up.
  const std::uint8_t c = pad == 2 ? 0 : kTable[in[2]];
  const std::uint8_t d = pad >= 1 ? 0 : kTable[in[3]];
  if ((a | b | c | d) & 0x80) {
    out.clear();
    // Cutting the padding off keeps bad_char from blaming it; offsets still match the whole text.
    return bad_char(text.substr(0, n - pad), full * 4);
  }
  // "TQ==" passes since Q is 16, while "TR==" is refused: R is 17, whose low four bits would be
  // lost.
  if ((pad == 2 && (b & 0x0F) != 0) || (pad == 1 && (c & 0x03) != 0)) {
    out.clear();
    return fail("non-zero unused bits in the last character");
  }
  const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
  o[0] = static_cast<std::uint8_t>(v >> 16);
  if (pad < 2) o[1] = static_cast<std::uint8_t>(v >> 8);
  if (pad < 1) o[2] = static_cast<std::uint8_t>(v);
  return {};
}

Result<Bytes> decode(std::string_view text) {
  Bytes out;
  KR_CHECK(decode_into(text, out));
  return out;
}

}  // namespace kestrova::proto::base64_bytes
