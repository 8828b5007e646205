#pragma once
// Answers a request on the asset scheme from the embedded table: decoded body, MIME type
// on the response and in its headers.

#include "kestrova/shell/asset_table.hpp"

#include <webkit2/webkit2.h>

namespace kestrova::shell {

void answer_asset_request(WebKitURISchemeRequest* request, const AssetTable& assets);

}  // namespace kestrova::shell
