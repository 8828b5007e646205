/*
 * Finds the scripts written directly into an HTML text and forms the quoted SHA-256 source by
 * which a content security policy can allow each one. The search is a plain scan for tags, not an
 * HTML parse.
 */
#include "kestrova/shell/inline_scripts.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <locale>

namespace kestrova::shell {

namespace {

// URLs and HTML names are ASCII; the classic locale keeps the user's locale out of it.
std::string lower(std::string_view s) { return boost::algorithm::to_lower_copy(std::string(s), std::locale::classic()); }

// True when the attribute list of a start tag names `src` (as a whole attribute name).
bool has_src_attribute(std::string_view attributes) {
  const std::string attrs = lower(attributes);
  for (std::size_t at = attrs.find("src"); at != std::string::npos; at = attrs.find("src", at + 1)) {
    // Both ends are checked: "data-src" fails on the "-" before the name, and "srcset" on the "s"
    // after it.
    const bool starts = at == 0 || std::isspace(static_cast<unsigned char>(attrs[at - 1]));
    std::size_t after = at + 3;
    while (after < attrs.size() && std::isspace(static_cast<unsigned char>(attrs[after]))) ++after;
    const bool ends = after >= attrs.size() || attrs[after] == '=' || attrs[after] == '/' || attrs[after] == '>';
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

// The views point into `html`, so its text must outlive them. Lowering changes no lengths, so
// offsets found in `folded` fit `html`, whose original case the hash needs. In
// "<script>a()</script>" the body starts at 8 and the closing tag at 11, giving "a()". A script
// left unclosed ends the search.
std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> found;
  const std::string folded = lower(html);
  std::size_t pos = 0;
  while ((pos = folded.find("<script", pos)) != std::string::npos) {
    const std::size_t name_end = pos + 7;
    // "<scripts" or "<script-x" are other elements.
    if (name_end < folded.size() && !std::isspace(static_cast<unsigned char>(folded[name_end])) &&
        folded[name_end] != '>' && folded[name_end] != '/') {
      pos = name_end;
      continue;
    }
    const std::size_t tag_end = folded.find('>', name_end);
    if (tag_end == std::string::npos) break;
    const std::size_t body = tag_end + 1;
    const std::size_t close = folded.find("</script", body);
    if (close == std::string::npos) break;
    if (!has_src_attribute(std::string_view(folded).substr(name_end, tag_end - name_end)))
      found.push_back(html.substr(body, close - body));
    pos = close + 8;
  }
  return found;
}

std::string script_hash_source(std::string_view script) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(script.data(), script.size(), digest.data(), &size, EVP_sha256(), nullptr);
  // Base64 writes 4 characters for every 3 bytes or part of 3, plus a closing NUL that `n` leaves
  // out. A 32-byte SHA-256 digest gives 44.
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> text{};
  const int n = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(size));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(n)) + "'";
}

}  // namespace kestrova::shell
