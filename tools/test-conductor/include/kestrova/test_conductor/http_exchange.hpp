#pragma once
// One HTTP request as it arrived and the answer to send, without any HTTP library:
// what the conductor double's routes read and write.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::test_conductor {

struct Answer {
  unsigned status = 200;  // any three-digit code, known or not
  std::string body{};     // sent as it is
  std::chrono::milliseconds delay{0};
  std::string content_type = "application/json";
  // A Content-Length to declare in place of the body's own: more than the body
  // leaves the client waiting for the rest.
  std::optional<std::size_t> content_length{};
  // Extra response headers, e.g. a Content-Disposition.
  std::vector<std::pair<std::string, std::string>> headers{};
};

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Case-insensitive lookup; the first header of that name.
  std::optional<std::string> header(std::string_view name) const;
};

}  // namespace kestrova::test_conductor
