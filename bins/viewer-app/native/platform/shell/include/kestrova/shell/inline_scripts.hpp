#pragma once
// The inline scripts of an HTML document, as content-security-policy hash sources. The
// asset embedder computes them when the page is built, so the served page may run its
// own inline scripts and nothing else inline.

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::shell {

// The text of every <script> element without a src attribute, in document order.
std::vector<std::string_view> inline_scripts(std::string_view html);

// "'sha256-<base64>'" of the exact script text, as a policy source.
std::string script_hash_source(std::string_view script);

}  // namespace kestrova::shell
