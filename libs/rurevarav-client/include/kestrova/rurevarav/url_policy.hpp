#pragma once
// Which conductor URLs a client may be built for. A password and a bearer token travel
// in the requests, so plain http is allowed only to this machine (a test conductor).

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::rurevarav {

// Nothing when the URL may be used; otherwise why not:
// "conductor URL must use https (http only for a loopback host): {url}".
// Other schemes are left to the transport, which refuses them when a request is sent.
std::optional<std::string> refuse_insecure_url(std::string_view url);

}  // namespace kestrova::rurevarav
