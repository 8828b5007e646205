#pragma once
// One POST to the conductor, built by a Client and sent by it, and its answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::rurevarav {

class Request {
 public:
  // A JSON body, sent with Content-Type "application/json".
  static Request post_json(std::string url, std::string body);
  // No body: Content-Length 0 and no Content-Type.
  static Request post_empty(std::string url);

  // Adds "Authorization: Bearer <token>". A token that may not stand in a header
  // value (a line break, say) makes the send fail before anything goes out.
  Request& bearer_auth(std::string_view token);
  // For requests whose success carries nothing the caller reads: on a 2xx status
  // the body is left unread.
  Request& skip_success_body();

  const std::string& url() const { return url_; }
  const std::string& body() const { return body_; }
  bool has_json_body() const { return json_; }
  const std::optional<std::string>& bearer_token() const { return bearer_; }
  bool skips_success_body() const { return skip_success_body_; }

 private:
  Request(std::string url, std::string body, bool json)
      : url_(std::move(url)), body_(std::move(body)), json_(json) {}

  std::string url_;
  std::string body_;
  bool json_;
  std::optional<std::string> bearer_;
  bool skip_success_body_ = false;
};

// An answer whose head has arrived.
struct Response {
  std::uint16_t status = 0;
  // The body as text (ill-formed UTF-8 replaced); empty when it was skipped.
  std::string body;
  // Set when reading the body failed after the head had arrived (a time-out, a
  // dropped connection); `body` then holds what came before.
  std::optional<std::string> body_error;
};

}  // namespace kestrova::rurevarav
