/*
 * Weighs a file-op message for the bridge's byte bound: a flat amount, plus the payload size for
 * upload chunks and clipboard images, so even a message without payload adds to the total.
 */
#include "file_op_bridge.hpp"

#include <type_traits>
#include <variant>

namespace kestrova::viewer_core {

namespace {
constexpr std::size_t kSmallMessageWeight = 256;
}

std::size_t file_op_weight(const proto::FileStreamClient& m) {
  return std::visit(
      [](const auto& v) -> std::size_t {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, proto::FileStreamClient::UploadChunk>) {
          // A chunk of 1000 bytes weighs 1256.
          return kSmallMessageWeight + v.bytes.size();
        } else if constexpr (std::is_same_v<V, proto::FileStreamClient::ClipboardImage>) {
          return kSmallMessageWeight + v.png.size();
        } else {
          return kSmallMessageWeight;
        }
      },
      static_cast<const proto::FileStreamClient::variant&>(m));
}

}  // namespace kestrova::viewer_core
