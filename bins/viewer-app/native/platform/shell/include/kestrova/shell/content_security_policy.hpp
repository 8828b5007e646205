#pragma once
// The content-security policy every served document carries. The page holds the bearer
// token and reaches the disk through the bridge, so it runs only its own scripts (inline
// ones by hash), embeds and is embedded by nothing, and talks only to the conductor in
// force and the loopback frame server.

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::shell {

struct PolicySources {
  // "'sha256-…'" sources of the page's own inline scripts.
  std::vector<std::string> inline_script_hashes;
  // Origins the page may connect to besides its own (the conductor); each given as a
  // URL, reduced to its origin. URLs without one are left out.
  std::vector<std::string> connect_urls;
};

std::string content_security_policy(const PolicySources& sources);

}  // namespace kestrova::shell
