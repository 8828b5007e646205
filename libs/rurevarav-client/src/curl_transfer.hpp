#pragma once
// The blocking libcurl side of a send. Runs on a thread of its own (see
// run_on_thread.hpp); nothing here touches the event loop.

#include "kestrova/rurevarav/client_error.hpp"
#include "kestrova/rurevarav/request.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <string_view>

typedef void CURL;  // NOLINT: matches <curl/curl.h>

namespace kestrova::rurevarav::detail {

// Owns one easy handle.
class CurlEasy {
 public:
  static std::shared_ptr<CurlEasy> create();  // nullptr when libcurl cannot build one
  ~CurlEasy();
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;
  CURL* get() const { return handle_; }

 private:
  explicit CurlEasy(CURL* handle) : handle_(handle) {}
  CURL* handle_;
};

struct TransferSettings {
  std::chrono::milliseconds timeout;
  std::string_view roots_pem;
  std::size_t max_body_bytes;
};

// What must hold before anything is sent: a URL that parses, with scheme http or
// https, and header values without control characters.
std::optional<ClientError> check_request(const Request& request);

// Sends the request and reads the answer. `cancelled` is polled while the transfer
// runs and aborts it when set.
ClientResult<Response> perform(CurlEasy& easy, const Request& request,
                               const TransferSettings& settings,
                               const std::atomic<bool>& cancelled);

}  // namespace kestrova::rurevarav::detail
