#pragma once
// The window shows our own page and nothing else: navigations away from its origin are
// refused (the outside addresses a user follows go to the system's own programs), and
// only documents of that origin may use the bridge.

#include <string>
#include <string_view>

namespace kestrova::shell {

// The origin of the embedded page ("kestrova://localhost").
std::string page_origin();

// "scheme://host[:port]" of an absolute URL, scheme and host in lower case; empty when
// the URL has no authority (mailto:, about:blank) or is not absolute.
std::string url_origin(std::string_view url);

// The addresses the page may hand to the system: "mailto:*", "tel:*", "http://*", "https://*".
bool outside_url_allowed(std::string_view url);

enum class NavigationVerdict {
  Allow,        // our own page
  OpenOutside,  // refused here, handed to the system browser or mail program
  Refuse,
};

// `user_gesture`: the user clicked a link; a script alone never opens anything outside.
NavigationVerdict judge_navigation(std::string_view url, bool user_gesture);

}  // namespace kestrova::shell
