#include "kestrova/shell/content_security_policy.hpp"

#include "kestrova/shell/page_origin.hpp"

#include <fmt/format.h>

namespace kestrova::shell {

std::string content_security_policy(const PolicySources& sources) {
  // WebAssembly compiles, but no script text runs that we did not ship: the page's
  // Opus decoder is libopus built for WebAssembly.
  std::string scripts = "'self' 'wasm-unsafe-eval'";
  for (const auto& hash : sources.inline_script_hashes) scripts += " " + hash;
  std::string connect = "'self'";
  for (const auto& url : sources.connect_urls) {
    if (const std::string origin = url_origin(url); !origin.empty()) connect += " " + origin;
  }
  // The local frame server listens on a port chosen at start. Pictures (the avatars the
  // conductor names) may come from any https address: they run nothing.
  connect += " ws://127.0.0.1:*";
  return fmt::format(
      "default-src 'self'; script-src {}; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; "
      "font-src 'self' data:; media-src 'self' blob:; worker-src 'self' blob:; connect-src {}; "
      "object-src 'none'; frame-src 'none'; frame-ancestors 'none'; base-uri 'self'; form-action 'none'",
      scripts, connect);
}

}  // namespace kestrova::shell
