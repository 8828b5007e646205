#pragma once
// Answers a request on the asset scheme from the embedded table: decoded body, MIME type
// on the response and in its headers, with the page's content-security policy.

#include "kestrova/shell/asset_table.hpp"

#include <webkit2/webkit2.h>

#include <string>

namespace kestrova::shell {

void answer_asset_request(WebKitURISchemeRequest* request, const AssetTable& assets,
                          const std::string& security_policy);

}  // namespace kestrova::shell
