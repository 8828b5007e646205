#pragma once
// Reads one JSON document strictly: exactly one value with only white space around
// it, no key twice in one object, at most 128 levels of nesting. nlohmann's own DOM
// parser keeps the last of two duplicate keys, so the tree is built through its SAX
// interface instead.

#include <boost/system/result.hpp>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace kestrova::rurevarav::detail {

inline constexpr std::size_t kMaxJsonDepth = 128;

// On failure: the reader's description, ending in " at line L column C".
boost::system::result<nlohmann::json, std::string> read_strict_json(std::string_view text);

}  // namespace kestrova::rurevarav::detail
