/*
 * Gives a refusal text for a plain-HTTP URL unless its host is loopback, by cutting the authority
 * out of the URL, reducing it to a bare host and testing that host.
 */
#include "kestrova/rurevarav/url_policy.hpp"

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace kestrova::rurevarav {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The host of an authority "user@host:port", brackets of an IPv6 literal removed.
std::string host_of(std::string_view authority) {
  // The user part goes first, since its own colon, as in "u:p@localhost:80", would otherwise be
  // taken for the port separator.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    return std::string(authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

bool is_loopback_host(const std::string& host) {
  auto h = lower(host);
  if (h == "localhost") return true;
  boost::system::error_code ec;
  auto addr = boost::asio::ip::make_address(h, ec);
  return !ec && addr.is_loopback();
}

}  // namespace

std::optional<std::string> refuse_insecure_url(std::string_view url) {
  constexpr std::string_view kHttp = "http://";
  // Any other scheme, or text too short for this one, gets no refusal here.
  if (url.size() < kHttp.size() || lower(url.substr(0, kHttp.size())) != kHttp) return std::nullopt;
  auto rest = url.substr(kHttp.size());
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (is_loopback_host(host_of(authority))) return std::nullopt;
  return fmt::format("conductor URL must use https (http only for a loopback host): {}", url);
}

}  // namespace kestrova::rurevarav
