#pragma once
// Which embedded file answers a request for a URL path, and what the response holds.
//
// The path is percent-decoded and one trailing "/" dropped; then the first of these
// that exists answers: the path, the path + ".html", the path + "/index.html", and
// finally "/index.html", so every route of the single-page app gets the start document.

#include "kestrova/error.hpp"
#include "kestrova/shell/asset_table.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::shell {

// The table key a request path starts from: "/" and "" give "/index.html".
std::string asset_key(std::string_view url_path);

// The first candidate present in the table, or nullptr when not even "/index.html" is.
const Asset* resolve_asset(const AssetTable& table, std::string_view url_path);

struct ServedAsset {
  std::string_view path;  // the table key that answered
  std::string_view mime_type;
  std::vector<std::uint8_t> body;  // decoded
};

// resolve_asset, then decode. Fails when nothing answers or the stored stream is corrupt.
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view url_path);

// By the file name's extension; "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view path);

}  // namespace kestrova::shell
