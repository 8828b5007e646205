#pragma once

#include "kestrova/error.hpp"

#include <fmt/format.h>
#include <gnutls/gnutls.h>

#include <string_view>

namespace kestrova::transport {

// Names the failing GnuTLS call with the library's own text.
inline Error gnutls_error(std::string_view call, int rv) {
  return Error(fmt::format("{}: {}", call, gnutls_strerror(rv)));
}

}  // namespace kestrova::transport
