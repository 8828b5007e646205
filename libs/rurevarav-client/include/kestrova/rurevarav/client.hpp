#pragma once
// The conductor client: one per operation, built from the base URL of the moment,
// sending one request and then dropped. Nothing survives between operations.
//
//   auto client = Client::create(app.rurevarav_url());
//   if (!client) co_return client.error().display();
//   auto resp = co_await client->login({email, password});
//
// Each send runs libcurl on a thread of its own, so awaiting it never blocks the
// event loop; cancelling the awaiting coroutine aborts the transfer. The io_context
// of the awaiting coroutine must keep running until the operation completes.

#include "kestrova/rurevarav/client_error.hpp"
#include "kestrova/rurevarav/records.hpp"
#include "kestrova/rurevarav/request.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/uuid/uuid.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::rurevarav {

namespace detail {
class CurlEasy;
}

struct ClientOptions {
  // Covers connecting, sending and reading the whole answer.
  std::chrono::milliseconds timeout = std::chrono::seconds(15);
  // PEM roots to trust in place of the compiled-in bundle (tests hand in a test root).
  std::optional<std::string> root_certificates_pem{};
  // A longer answer body is not read on: the send fails with a body error (Transport
  // for the records). The conductor's answers are a few KiB.
  std::size_t max_body_bytes = 16 * 1024 * 1024;
};

class Client {
 public:
  // Builds the HTTP client and keeps the base URL without its trailing "/"s. The URL
  // is not checked here: a bad one fails as Transport when a request is sent.
  static ClientResult<Client> create(std::string_view base_url, ClientOptions options = {});

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  const std::string& base_url() const { return base_url_; }

  // POST to base URL + path (plain concatenation; path starts with "/").
  Request post_empty(std::string_view path) const;
  Request post_json(std::string_view path, std::string body) const;

  // Sends once, without retry. Transport when the answer's head does not arrive
  // (including the time-out), when the URL is not an http or https URL, or when a
  // header value is refused.
  boost::asio::awaitable<ClientResult<Response>> send(Request request);

  boost::asio::awaitable<ClientResult<LoginResp>> login(LoginReq request);
  boost::asio::awaitable<ClientResult<UserView>> signup(LoginReq request);
  // Success for any 2xx; the body of another status gives Http (an unreadable body
  // counts as empty).
  boost::asio::awaitable<ClientResult<void>> logout(std::string token);
  boost::asio::awaitable<ClientResult<DeviceSessionResp>> create_viewer_session(
      std::string token, boost::uuids::uuid org_id, boost::uuids::uuid device_id);

 private:
  Client(std::shared_ptr<detail::CurlEasy> easy, std::string base_url, ClientOptions options);

  std::shared_ptr<detail::CurlEasy> easy_;
  std::string base_url_;
  ClientOptions options_;
};

}  // namespace kestrova::rurevarav
