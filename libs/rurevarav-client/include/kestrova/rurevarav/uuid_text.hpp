#pragma once
// UUIDs as text in the standard hyphenated form (8-4-4-4-12 hexadecimal digits).

#include <boost/uuid/uuid.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::rurevarav {

// Either letter case; no braces, no "urn:uuid:" prefix, no unhyphenated form.
std::optional<boost::uuids::uuid> parse_uuid(std::string_view text);
// Lower case, hyphenated.
std::string format_uuid(const boost::uuids::uuid& id);

}  // namespace kestrova::rurevarav
