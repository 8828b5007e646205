#pragma once
// The conductor double's HTTP(S) server on 127.0.0.1, on a thread of its own: it reads
// each request, hands it to the handler and writes the handler's answer. The only part
// of the double that knows an HTTP library; the routes see RecordedRequest and Answer.

#include "kestrova/test_conductor/http_exchange.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::test_conductor {

struct TlsIdentity {
  std::string certificate_chain_pem;
  std::string private_key_pem;
};

struct HttpServerOptions {
  std::optional<TlsIdentity> tls{};
  std::uint16_t port = 0;  // 0: ephemeral
  // Origins whose calls carry CORS headers in the answer.
  std::vector<std::string> cors_origins{};
};

class HttpServer {
 public:
  // Called on the server's thread, one request at a time per connection.
  using Handler = std::function<Answer(RecordedRequest)>;

  HttpServer(HttpServerOptions options, Handler handler);
  ~HttpServer();  // stops serving and joins the thread
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  bool tls() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::test_conductor
