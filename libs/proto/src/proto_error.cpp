/*
 * Gives each ProtoError a fixed text, with a generic one for values outside the enumeration.
 */
#include "kestrova/proto/proto_error.hpp"

namespace kestrova::proto {

std::string_view display(ProtoError e) {
  switch (e) {
    case ProtoError::decode:
      return "decode error";
  }
  return "unknown proto error";
}

}  // namespace kestrova::proto
