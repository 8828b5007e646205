#pragma once

#include <string_view>

namespace kestrova::rurevarav::detail {

// The compiled-in PEM bundle of public root certificates (generated at build time).
std::string_view root_bundle_pem();

}  // namespace kestrova::rurevarav::detail
