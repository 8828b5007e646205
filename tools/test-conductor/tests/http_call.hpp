#pragma once
// One HTTP/1.1 call to the conductor double on 127.0.0.1, for its tests.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::test_conductor {

struct HttpCall {
  std::string method = "GET";
  std::string target;
  std::string token{};   // sent as a bearer when set
  std::string body{};
  std::string origin{};  // sent as Origin when set
  // Sent with a body, or on its own when set; "application/json" by default.
  std::optional<std::string> content_type{};
};

struct HttpReply {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Case-insensitive; empty when absent.
  std::string header(std::string_view name) const;
  // The body as JSON; a discarded value when it is none.
  nlohmann::json json() const;
};

HttpReply http_call(std::uint16_t port, const HttpCall& call);

}  // namespace kestrova::test_conductor
