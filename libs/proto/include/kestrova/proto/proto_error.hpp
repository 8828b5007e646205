#pragma once
// The closed error set of the wire-message readers.

#include <string_view>

namespace kestrova::proto {

enum class ProtoError {
  // A JSON text that is malformed or does not have the shape of the message.
  decode = 1,
};

std::string_view display(ProtoError e);

}  // namespace kestrova::proto
