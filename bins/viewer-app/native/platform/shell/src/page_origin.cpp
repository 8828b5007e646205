#include "kestrova/shell/page_origin.hpp"

#include "kestrova/shell/shell_scheme.hpp"

#include <boost/algorithm/string/case_conv.hpp>

#include <algorithm>
#include <array>
#include <locale>

namespace kestrova::shell {

namespace {

// URLs and HTML names are ASCII; the classic locale keeps the user's locale out of it.
std::string lower(std::string_view s) { return boost::algorithm::to_lower_copy(std::string(s), std::locale::classic()); }

// The scheme of an absolute URL, lower case; empty when there is none.
std::string scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return {};
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  return lower(scheme);
}

}  // namespace

std::string page_origin() { return std::string(kAssetScheme) + "://localhost"; }

std::string url_origin(std::string_view url) {
  const std::string scheme = scheme_of(url);
  if (scheme.empty()) return {};
  std::string_view rest = url.substr(scheme.size() + 1);
  if (!rest.starts_with("//")) return {};
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Credentials are not part of the origin.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return {};
  return scheme + "://" + lower(authority);
}

bool outside_url_allowed(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kSchemes{"http", "https", "mailto", "tel"};
  const std::string scheme = scheme_of(url);
  if (std::find(kSchemes.begin(), kSchemes.end(), scheme) == kSchemes.end()) return false;
  // "http:" and "https:" need an address after "//".
  if (scheme.starts_with("http")) return !url_origin(url).empty();
  return true;
}

NavigationVerdict judge_navigation(std::string_view url, bool user_gesture) {
  if (url_origin(url) == page_origin()) return NavigationVerdict::Allow;
  if (user_gesture && outside_url_allowed(url)) return NavigationVerdict::OpenOutside;
  return NavigationVerdict::Refuse;
}

}  // namespace kestrova::shell
