#include "kestrova/proto/base64.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Only canonical text decodes, so whatever decodes must encode back to the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrova::proto;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bytes = base64_bytes::decode(text);
  if (bytes && base64_bytes::encode(*bytes) != text) __builtin_trap();
  return 0;
}
