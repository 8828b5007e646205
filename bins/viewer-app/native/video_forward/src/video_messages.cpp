#include "kestrova/video_forward/video_messages.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <string>

namespace kestrova::video_forward {

namespace {

std::string base64(std::span<const std::uint8_t> bytes) {
  // EVP_EncodeBlock writes standard base64 with "=" padding and a NUL, no line breaks.
  std::string buffer(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(buffer.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

}  // namespace

nlohmann::json on_video_message(const viewer_core::VideoChunk& chunk) {
  // nlohmann::json keeps keys sorted, which is also the order the page expects.
  return {{"data_b64", base64(chunk.data())}, {"keyframe", chunk.keyframe}, {"pts_us", chunk.pts_us}};
}

std::vector<std::uint8_t> frame_message(std::uint64_t wire_bytes, std::span<const std::uint8_t> jpeg) {
  const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(wire_bytes, std::numeric_limits<std::uint32_t>::max()));
  std::vector<std::uint8_t> message;
  message.reserve(4 + jpeg.size());
  for (int shift = 0; shift < 32; shift += 8) message.push_back(static_cast<std::uint8_t>(count >> shift));
  message.insert(message.end(), jpeg.begin(), jpeg.end());
  return message;
}

}  // namespace kestrova::video_forward
