/*
 * Builds POST requests: a factory fixes the URL, body and JSON flag, then chainable setters add a
 * bearer token or ask to skip a successful answer's body.
 */
#include "kestrova/rurevarav/request.hpp"

namespace kestrova::rurevarav {

Request Request::post_json(std::string url, std::string body) {
  return Request(std::move(url), std::move(body), true);
}

Request Request::post_empty(std::string url) { return Request(std::move(url), {}, false); }

Request& Request::bearer_auth(std::string_view token) {
  bearer_ = std::string(token);
  return *this;
}

Request& Request::skip_success_body() {
  skip_success_body_ = true;
  return *this;
}

}  // namespace kestrova::rurevarav
