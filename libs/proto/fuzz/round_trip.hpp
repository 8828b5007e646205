#pragma once
// Shared check of the message fuzzers: a text either fails with a decode
// error, or reads to a value that writes, reads back equal and writes again
// to the same text.

#include "kestrova/proto/json.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrova::proto::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

template <class T>
void check_round_trip(std::string_view text) {
  auto read = from_json<T>(text);
  if (!read) {
    if (!read.error().is(ProtoError::decode) || read.error().message().empty()) __builtin_trap();
    return;
  }
  const std::string once = to_json(*read);
  auto again = from_json<T>(once);
  if (!again || !(*again == *read) || to_json(*again) != once) __builtin_trap();
}

}  // namespace kestrova::proto::fuzz
