/*
 * Builds the message for an unrecognised variant name, shortening a long name with dots and then
 * listing the accepted ones: "unknown variant `x`, expected one of `a`, `b`".
 */
#include "kestrova/proto/record_codec.hpp"

#include "utf8.hpp"

namespace kestrova::proto::record_detail {

std::string unknown_variant(std::string_view found, const std::string_view* names, std::size_t count) {
  std::string out = "unknown variant `";
  const auto cut = utf8::truncate(found, 64);
  out += cut;
  if (cut.size() < found.size()) out += "...";
  out += "`, expected one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

}  // namespace kestrova::proto::record_detail
