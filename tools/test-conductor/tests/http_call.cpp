#include "http_call.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>

namespace kestrova::test_conductor {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

std::string HttpReply::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (same_name(k, name)) return v;
  }
  return {};
}

nlohmann::json HttpReply::json() const { return nlohmann::json::parse(body, nullptr, false); }

HttpReply http_call(std::uint16_t port, const HttpCall& call) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  http::request<http::string_body> req(http::string_to_verb(call.method), call.target, 11);
  req.set(http::field::host, "127.0.0.1");
  if (!call.token.empty()) req.set(http::field::authorization, "Bearer " + call.token);
  if (!call.origin.empty()) req.set(http::field::origin, call.origin);
  if (call.content_type || !call.body.empty()) {
    req.set(http::field::content_type, call.content_type.value_or("application/json"));
  }
  req.body() = call.body;
  // Sets Content-Length from the body, so it must come after the body is assigned.
  req.prepare_payload();
  http::write(socket, req);
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // 16 << 20 is 16777216 bytes; a longer body makes http::read throw.
  parser.body_limit(16 << 20);
  http::read(socket, buffer, parser);
  auto res = parser.release();
  HttpReply out{res.result_int(), {}, res.body()};
  for (const auto& field : res) out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return out;
}

}  // namespace kestrova::test_conductor
