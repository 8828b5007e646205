/*
 * Sends one POST through libcurl and turns the outcome into a Response or a ClientError.
 * check_request vets the URL and the bearer token without any network traffic; perform does not
 * repeat those checks, so they belong before it. perform then blocks while libcurl calls on_body
 * and on_progress, which share a TransferState on its stack. Those callbacks can stop the transfer
 * early, and the flags they leave there tell perform whether the stop was wanted.
 */
#include "curl_transfer.hpp"

#include "kestrova/rurevarav/text.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>

namespace kestrova::rurevarav::detail {

namespace {

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};

// State the C callbacks reach through their user-data pointer.
struct TransferState {
  CURL* easy;
  const Request* request;
  const std::atomic<bool>* cancelled;
  std::size_t max_body_bytes;
  std::string body;
  // on_body sets one of these two flags just before it returns 0, because libcurl reports the same
  // write error for both stops.
  bool body_skipped = false;
  bool body_too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  // The status is already known when body bytes arrive. Only a 2xx answer is cut short; the body
  // of an error answer is still collected.
  if (state->request->skips_success_body()) {
    long status = 0;
    curl_easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status <= 299) {
      state->body_skipped = true;
      return 0;  // ends the transfer with CURLE_WRITE_ERROR, which we expect
    }
  }
  // The stored body never exceeds the limit, so the subtraction cannot wrap. With a limit of 10
  // and 8 bytes held, a chunk of 2 fits and a chunk of 3 ends the transfer.
  if (size * count > state->max_body_bytes - state->body.size()) {
    state->body_too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  state->body.append(data, size * count);
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* state = static_cast<TransferState*>(user);
  // A nonzero return makes libcurl abort. Relaxed order is enough because the flag publishes no
  // other data.
  return state->cancelled->load(std::memory_order_relaxed) ? 1 : 0;
}

void init_curl_once() {
  static std::once_flag once;
  // Handles may be created on several threads at once; call_once makes the others wait until the
  // global setup has finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::shared_ptr<CurlEasy> CurlEasy::create() {
  init_curl_once();
  CURL* handle = curl_easy_init();
  if (!handle) return nullptr;
  return std::shared_ptr<CurlEasy>(new CurlEasy(handle));
}

CurlEasy::~CurlEasy() { curl_easy_cleanup(handle_); }

std::optional<ClientError> check_request(const Request& request) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return ClientError::transport("invalid URL: out of memory");
  // With no flags set, libcurl does not guess a missing scheme, so a bare host name fails here.
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, request.url().c_str(), 0)) {
    return ClientError::transport(fmt::format("invalid URL: {}", curl_url_strerror(rc)));
  }
  char* raw_scheme = nullptr;
  if (CURLUcode rc = curl_url_get(url.get(), CURLUPART_SCHEME, &raw_scheme, 0)) {
    return ClientError::transport(fmt::format("invalid URL: {}", curl_url_strerror(rc)));
  }
  std::unique_ptr<char, CurlStringDeleter> scheme(raw_scheme);
  std::string_view s(scheme.get());
  if (s != "http" && s != "https") {
    return ClientError::transport(
        fmt::format("unsupported URL scheme `{}`: only http and https are allowed", s));
  }
  // A line break inside the token would otherwise begin a new header line.
  if (request.bearer_token() && !is_valid_header_value(*request.bearer_token())) {
    return ClientError::transport(
        "bearer token holds a character that a header value may not hold");
  }
  return std::nullopt;
}

ClientResult<Response> perform(CurlEasy& easy, const Request& request,
                               const TransferSettings& settings,
                               const std::atomic<bool>& cancelled) {
  CURL* h = easy.get();
  // Clears options left by an earlier request but keeps the handle's live connections for reuse.
  curl_easy_reset(h);

  TransferState state{h, &request, &cancelled, settings.max_body_bytes, {}};
  char error_text[CURL_ERROR_SIZE] = {};

  Slist headers;
  auto add_header = [&](const std::string& line) {
    // On success the returned list includes the old nodes, so the old pointer is released, not
    // freed, before the new head is stored. On failure the old list stays owned and is freed as
    // usual.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return false;
    (void)headers.release();
    headers.reset(next);
    return true;
  };
  // A header name with nothing after the colon removes libcurl's own header: the default form
  // content type, and the Expect header that can delay a larger body.
  bool headers_ok = add_header(request.has_json_body() ? "Content-Type: application/json"
                                                       : "Content-Type:") &&
                    add_header("Expect:");
  if (headers_ok && request.bearer_token()) {
    headers_ok = add_header("Authorization: Bearer " + *request.bearer_token());
  }
  if (!headers_ok) return ClientError::transport("build request headers: out of memory");

  // NOCOPY means libcurl reads the caller's PEM bytes in place, so they must outlive the transfer.
  curl_blob roots{const_cast<char*>(settings.roots_pem.data()), settings.roots_pem.size(),
                  CURL_BLOB_NOCOPY};

  // No verbose output and no debug callback: bodies, tokens and passwords are never logged.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_URL, request.url().c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect would replay the password or the token elsewhere.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout.count()));
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying, so the request must stay alive and unchanged until
  // perform returns. The explicit size lets a body contain zero bytes.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body().c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body().size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
  // Progress calls are off by default; without this line the cancel flag would not be polled.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
  // Only the given roots: neither the system's bundle nor its certificate folder.
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &roots);

  CURLcode rc = curl_easy_perform(h);

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Drop the handle's pointers into this frame before it goes.
  curl_easy_reset(h);

  // Success is tested before the cancel flag, so a cancel that arrives after the transfer
  // completed does not discard the answer.
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && state.body_skipped)) {
    return Response{static_cast<std::uint16_t>(status), to_text_lossy(state.body), std::nullopt};
  }
  if (state.body_too_large) {
    return Response{static_cast<std::uint16_t>(status), {},
                    fmt::format("answer body larger than {} bytes", settings.max_body_bytes)};
  }
  // A cancel takes precedence over libcurl's own text; the generic text for the code is used only
  // if the error buffer stayed empty.
  std::string what = cancelled.load() ? std::string("request cancelled")
                     : error_text[0] != '\0' ? std::string(error_text)
                                             : std::string(curl_easy_strerror(rc));
  // Status 0 means no HTTP answer was received. Otherwise the status and the partial body are
  // returned together with the reason the transfer broke off.
  if (status == 0) return ClientError::transport(std::move(what));
  return Response{static_cast<std::uint16_t>(status), to_text_lossy(state.body), std::move(what)};
}

}  // namespace kestrova::rurevarav::detail
