/*
 * Carries out conductor operations as single HTTP POSTs. An operation builds a Request from the
 * base URL and a path, and send() checks it, runs the blocking libcurl transfer on a separate
 * thread and resumes the coroutine with a Response or an error. Login, signup and session creation
 * pass that Response to decode_json, while logout judges the status itself. Failures come back as
 * ClientError values, and http_error words the ones the conductor reports.
 */
#include "kestrova/rurevarav/client.hpp"
#include "kestrova/rurevarav/url_policy.hpp"

#include "curl_transfer.hpp"
#include "kestrova/rurevarav/decode_json.hpp"
#include "kestrova/rurevarav/text.hpp"
#include "root_bundle.hpp"
#include "run_on_thread.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <openssl/crypto.h>
#include <fmt/format.h>

namespace kestrova::rurevarav {

namespace asio = boost::asio;

Client::Client(std::shared_ptr<detail::CurlEasy> easy, std::string base_url, ClientOptions options)
    : easy_(std::move(easy)), base_url_(std::move(base_url)), options_(std::move(options)) {}

Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

ClientResult<Client> Client::create(std::string_view base_url, ClientOptions options) {
  if (auto refused = refuse_insecure_url(base_url)) return ClientError::transport(std::move(*refused));
  auto easy = detail::CurlEasy::create();
  if (!easy) return ClientError::transport("build HTTP client: libcurl could not create a handle");
  return Client(std::move(easy), std::string(strip_trailing_slashes(base_url)), std::move(options));
}

Request Client::post_empty(std::string_view path) const {
  return Request::post_empty(base_url_ + std::string(path));
}

Request Client::post_json(std::string_view path, std::string body) const {
  return Request::post_json(base_url_ + std::string(path), std::move(body));
}

asio::awaitable<ClientResult<Response>> Client::send(Request request) {
  // A request that fails this check returns its error before any thread is started.
  if (auto refused = detail::check_request(request)) co_return std::move(*refused);

  // The thread keeps the handle, the request and the roots alive on its own, so an
  // abandoned operation cannot leave it pointing at freed memory.
  struct Job {
    std::shared_ptr<detail::CurlEasy> easy;
    Request request;
    std::optional<std::string> roots;
    std::chrono::milliseconds timeout;
    std::size_t max_body_bytes;
  };
  // This copies the shared pointer, not the handle: sends from one Client use the same libcurl
  // easy handle, which must not be used by two threads at once.
  auto job = std::make_shared<Job>(Job{easy_, std::move(request), options_.root_certificates_pem,
                                       options_.timeout, options_.max_body_bytes});
  auto call = [job](const std::atomic<bool>& cancelled) -> ClientResult<Response> {
    // The settings hold a view into job->roots, valid because the lambda owns a share of job. Only
    // an absent option selects the compiled-in bundle; an empty string is passed on as given.
    detail::TransferSettings settings{job->timeout,
                                      job->roots ? std::string_view(*job->roots) : detail::root_bundle_pem(),
                                      job->max_body_bytes};
    auto result = detail::perform(*job->easy, job->request, settings, cancelled);
    // This thread's TLS state (error queue, random generators) goes now rather than at the
    // thread's exit, which may come after the caller has the answer and the process ends.
    OPENSSL_thread_stop();
    return result;
  };
  auto no_thread = []() -> ClientResult<Response> {
    return ClientError::transport("start request thread: no thread available");
  };
  // Every operand is built before the co_await: gcc 12 destroys some temporaries
  // of a co_await full-expression twice (lambda closures, braced initialisers).
  auto op = detail::run_on_thread<ClientResult<Response>>(std::move(call), std::move(no_thread),
                                                          asio::use_awaitable);
  co_return co_await std::move(op);
}

asio::awaitable<ClientResult<LoginResp>> Client::login(LoginReq request) {
  auto http_request = post_json("/auth/login", to_json(request));
  auto response = co_await send(std::move(http_request));
  if (!response) co_return std::move(response).error();
  co_return decode_json<LoginResp>(*response);
}

asio::awaitable<ClientResult<UserView>> Client::signup(LoginReq request) {
  auto http_request = post_json("/auth/signup", to_json(request));
  auto response = co_await send(std::move(http_request));
  if (!response) co_return std::move(response).error();
  co_return decode_json<UserView>(*response);
}

asio::awaitable<ClientResult<void>> Client::logout(std::string token) {
  auto request = post_empty("/auth/logout");
  // With the body left unread on success, a connection that drops after a 2xx head cannot hold up
  // or spoil the logout.
  request.bearer_auth(token).skip_success_body();
  auto response = co_await send(std::move(request));
  if (!response) co_return std::move(response).error();
  // The status is tested before body_error, unlike in decode_json, where a body error comes first
  // and gives Transport whatever the status.
  if (response->status >= 200 && response->status <= 299) co_return ClientResult<void>();
  // An unreadable body counts as an empty one here.
  co_return http_error(response->status, response->body_error ? std::string() : response->body);
}

asio::awaitable<ClientResult<DeviceSessionResp>> Client::create_viewer_session(
    std::string token, boost::uuids::uuid org_id, boost::uuids::uuid device_id) {
  // UUIDs print as hexadecimal digits and hyphens, so they can go into the path without escaping.
  auto request = post_empty(fmt::format("/api/v1/orgs/{}/devices/{}/session", boost::uuids::to_string(org_id),
                                        boost::uuids::to_string(device_id)));
  request.bearer_auth(token);
  auto response = co_await send(std::move(request));
  if (!response) co_return std::move(response).error();
  co_return decode_json<DeviceSessionResp>(*response);
}

// Status 401 with {"error":"bad password"} gives the message "bad password". A 502 with a
// plain-text or HTML page does not read as an envelope, so the page itself becomes the message.
// The same fallback covers an empty body and JSON without an `error` string, so the read failure
// is never reported in place of the HTTP status.
ClientError http_error(std::uint16_t status, const std::string& body) {
  auto envelope = read_record<ErrEnvelope>(body);
  if (envelope) return ClientError::http(status, std::move(envelope->error));
  return ClientError::http(status, body);
}

}  // namespace kestrova::rurevarav
