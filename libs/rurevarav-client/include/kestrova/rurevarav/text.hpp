#pragma once
// Small text helpers shared by the client and the account commands.

#include <string>
#include <string_view>

namespace kestrova::rurevarav {

// Drops every trailing "/" (any number of them); "" stays "".
std::string_view strip_trailing_slashes(std::string_view text);

// The bytes as UTF-8 text: each ill-formed sequence becomes U+FFFD, so that the
// text can always be written into JSON later.
std::string to_text_lossy(std::string_view bytes);

// Whether the text may stand in an HTTP header value: no control characters other
// than horizontal tab (a line break would start a new header).
bool is_valid_header_value(std::string_view text);

}  // namespace kestrova::rurevarav
