/*
 * Exercises the HTTP client end to end against a local TestConductor, which plays scripted answers
 * and records the requests it gets. Many tests go through call_once, which creates a client, picks
 * the operation for a route with call, drives the coroutine to its end with run and boils the
 * outcome down to a string. That lets one table hold successes and failures alike. Where fixed
 * answers are needed they are scripted before the call, and the recorded requests then prove what
 * was sent, or that nothing was. Tests that need the returned records, or one client across calls,
 * use run on the client directly.
 */
#include "kestrova/rurevarav/client.hpp"

#include "kestrova/rurevarav/text.hpp"
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include "kestrova/test_conductor/test_conductor.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace kestrova::rurevarav {
namespace {

namespace asio = boost::asio;
using test_conductor::Answer;
using test_conductor::Route;
using test_conductor::TestConductor;
using test_conductor::TestConductorOptions;
using namespace std::chrono_literals;

// Runs one operation to completion on a fresh event loop.
template <class T>
T run(asio::awaitable<T> op) {
  asio::io_context ioc;
  // use_future carries the result, or an exception the coroutine threw, out to get(). The loop
  // must run before get(), since this thread is the one that does the work and waiting first would
  // never end.
  auto done = asio::co_spawn(ioc, std::move(op), asio::use_future);
  ioc.run();
  return done.get();
}

boost::uuids::uuid uuid(std::string_view text) {
  return boost::uuids::string_generator()(std::string(text));
}

constexpr auto kOrg = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
constexpr auto kDevice = "ffffffff-0000-1111-2222-333333333333";

const std::string kGoodLogin =
    R"({"token":"tok-1","user":{"id":"11111111-2222-3333-4444-555555555555","email":"ann@example.com",)"
    R"("email_verified":true},"expires_at":"2030-01-02T03:04:05Z"})";
const std::string kGoodUser =
    R"({"id":"11111111-2222-3333-4444-555555555555","email":"ann@example.com","email_verified":false})";
const std::string kGoodSession =
    R"({"status":"ready","relay_addr":"127.0.0.1:4433","ticket":"t-1",)"
    R"("session_id":"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9","expires_at":"2030-01-02T03:04:05Z",)"
    R"("relay":{"display_name":"Relay","region":"eu"},"effective_policy":null})";

// Calls the operation behind a route and reduces its outcome to "" (success) or
// the error's display text.
asio::awaitable<std::string> call(Client& client, Route route, std::string token = "tok") {
  auto text = [](const auto& r) { return r ? std::string() : r.error().display(); };
  // Arguments are built outside the co_await expressions: gcc 12 destroys
  // temporaries made inside one twice.
  LoginReq req{"ann@example.com", "pw"};
  auto org = uuid(kOrg);
  auto device = uuid(kDevice);
  switch (route) {
    case Route::Login: co_return text(co_await client.login(std::move(req)));
    case Route::Signup: co_return text(co_await client.signup(std::move(req)));
    case Route::Logout: co_return text(co_await client.logout(std::move(token)));
    case Route::DeviceSession:
      co_return text(co_await client.create_viewer_session(std::move(token), org, device));
    default:  // the page's routes: the core's client never calls them
      break;
  }
  co_return "unreachable";
}

std::string call_once(const std::string& base_url, Route route, ClientOptions options = {},
                      std::string token = "tok") {
  auto client = Client::create(base_url, std::move(options));
  if (!client) return client.error().display();
  // The client is a local passed by reference into the coroutine, which works because run returns
  // only after the coroutine has ended.
  return run(call(*client, route, std::move(token)));
}

TEST(Client, AnswersTable) {
  struct Row {
    const char* name;
    Route route;
    Answer answer;
    std::string want;  // "" = success
  };
  // Breaks two rules at once, a repeated token and no user. The repeat is reported, because it is
  // seen at column 20, while a missing field shows only at the closing brace.
  const std::string dup_token = R"({"token":"a","token":"b"})";
  // kGoodUser is spliced in so that the date is the first thing wrong; the date's closing quote is
  // column 142, the one the row expects.
  const std::string bad_date = R"({"token":"tok-1","user":)" + kGoodUser +
                               R"(,"expires_at":"tomorrow"})";
  std::string pending = kGoodSession;
  pending.replace(pending.find("ready"), 5, "pending");
  // A decode error is compared with its exact line and column, so editing a body may move them:
  // {"token":"t"} is 13 characters long, and its missing user is reported at column 13.
  const Row rows[] = {
      {"login 200 good body", Route::Login, {.body = kGoodLogin}, ""},
      {"signup 200 good body", Route::Signup, {.body = kGoodUser}, ""},
      {"logout 204", Route::Logout, {.status = 204}, ""},
      {"logout 200 with a body it does not read", Route::Logout, {.body = "not json"}, ""},
      {"session 200 good body", Route::DeviceSession, {.body = kGoodSession}, ""},
      {"299 counts as success", Route::Login, {.status = 299, .body = kGoodLogin}, ""},
      {"401 envelope with further keys", Route::Login,
       {.status = 401, .body = R"({"error":"x","code":"bad_credentials"})"},
       "401 Unauthorized: x"},
      {"logout 401 envelope", Route::Logout, {.status = 401, .body = R"({"error":"x"})"},
       "401 Unauthorized: x"},
      {"session 403 envelope", Route::DeviceSession,
       {.status = 403, .body = R"({"error":"not a member"})"}, "403 Forbidden: not a member"},
      {"502 HTML body", Route::Login,
       {.status = 502, .body = "<html><body>bad gateway</body></html>", .content_type = "text/html"},
       "502 Bad Gateway: <html><body>bad gateway</body></html>"},
      {"500 empty body", Route::Signup, {.status = 500}, "500 Internal Server Error: "},
      {"error not a string", Route::Login, {.status = 400, .body = R"({"error":5})"},
       R"(400 Bad Request: {"error":5})"},
      {"599 unknown status", Route::Login, {.status = 599, .body = R"({"error":"x"})"},
       "599 <unknown status code>: x"},
      {"logout 599 unknown status", Route::Logout, {.status = 599, .body = "down"},
       "599 <unknown status code>: down"},
      {"307 is not followed", Route::Login,
       {.status = 307, .body = R"({"error":"moved"})"}, "307 Temporary Redirect: moved"},
      {"200 not JSON", Route::Login, {.body = "hello"},
       "decode: syntax error while parsing value - invalid literal; last read: 'h' at line 1 "
       "column 1"},
      {"200 missing field", Route::Login, {.body = R"({"token":"t"})"},
       "decode: missing field `user` in struct LoginResp at line 1 column 13"},
      {"200 duplicate key", Route::Login, {.body = dup_token},
       "decode: duplicate field `token` in struct LoginResp at line 1 column 20"},
      {"200 bad date-time", Route::Login, {.body = bad_date},
       "decode: invalid value: string \"tomorrow\", expected an RFC 3339 date-time in field "
       "`expires_at` of struct LoginResp at line 1 column 142"},
      {"200 status pending", Route::DeviceSession, {.body = pending},
       "decode: unknown variant `pending`, expected one of `ready` in internally tagged enum "
       "DeviceSessionResp at line 1 column 19"},
  };
  TestConductor conductor;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // One conductor serves the whole table, so its log is emptied for each row; otherwise the
    // count of one below would fail from the second row on.
    conductor.clear_requests();
    conductor.script_once(row.route, row.answer);
    EXPECT_EQ(call_once(conductor.base_url(), row.route), row.want);
    EXPECT_EQ(conductor.requests().size(), 1u);  // sent once: no retry, no redirect
  }
}

TEST(Client, SendsTheRequestsTheConductorExpects) {
  TestConductor conductor;
  conductor.script(Route::Login, {.body = kGoodLogin});
  conductor.script(Route::Logout, {.status = 204});
  conductor.script(Route::DeviceSession, {.body = kGoodSession});
  // The id is parsed from upper-case text, yet the target below is compared with lower-case kOrg,
  // so the spelling used on input must not reach the path.
  auto upper_org = std::string(kOrg);
  std::transform(upper_org.begin(), upper_org.end(), upper_org.begin(), ::toupper);

  auto client = Client::create(conductor.base_url());
  ASSERT_TRUE(client);
  // The quote in the password makes the body check cover JSON escaping, and the capitals in the
  // e-mail show that the client sends it as typed.
  ASSERT_TRUE(run(client->login({"Ann@Example.com", "p\"w"})));
  ASSERT_TRUE(run(client->logout("tok-1")));
  ASSERT_TRUE(run(client->create_viewer_session("tok-1", uuid(upper_org), uuid(kDevice))));

  auto reqs = conductor.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/auth/login");
  EXPECT_EQ(reqs[0].body, R"({"email":"Ann@Example.com","password":"p\"w"})");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_FALSE(reqs[0].header("authorization"));

  // Both token calls are POSTs without a body: the length must be sent as an explicit 0, no
  // content type may be claimed, and the token travels in the authorization header.
  for (std::size_t i : {1u, 2u}) {
    SCOPED_TRACE(reqs[i].target);
    EXPECT_EQ(reqs[i].method, "POST");
    EXPECT_EQ(reqs[i].body, "");
    EXPECT_EQ(reqs[i].header("content-length"), "0");
    EXPECT_FALSE(reqs[i].header("content-type"));
    EXPECT_EQ(reqs[i].header("authorization"), "Bearer tok-1");
  }
  EXPECT_EQ(reqs[1].target, "/auth/logout");
  EXPECT_EQ(reqs[2].target, std::string("/api/v1/orgs/") + kOrg + "/devices/" + kDevice + "/session");
}

TEST(Client, HappyPathsOfTheTestConductor) {
  // Nothing is scripted here, so the answers come from the conductor's own state and the steps
  // depend on each other: signup makes the account that login needs, and login makes the token
  // that the session and logout use.
  TestConductor conductor;
  auto client = Client::create(conductor.base_url());
  ASSERT_TRUE(client);
  auto user = run(client->signup({"Ann@Example.com", "pw"}));
  ASSERT_TRUE(user) << user.error().display();
  EXPECT_EQ(user->email, "ann@example.com");

  auto wrong = run(client->login({"ann@example.com", "nope"}));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "401 Unauthorized: invalid credentials");

  auto login = run(client->login({"ANN@example.com", "pw"}));
  ASSERT_TRUE(login) << login.error().display();
  EXPECT_EQ(login->user.email, "ann@example.com");
  EXPECT_EQ(login->user.id, user->id);

  auto session = run(client->create_viewer_session(login->token, uuid(kOrg), uuid(kDevice)));
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_EQ(session->relay_addr, "127.0.0.1:4433");

  EXPECT_TRUE(conductor.token_valid(login->token));
  EXPECT_TRUE(run(client->logout(login->token)));
  EXPECT_FALSE(conductor.token_valid(login->token));
}

TEST(Client, BaseUrls) {
  TestConductor conductor;
  // This second conductor has its routes below /conductor, which shows that a path in the base URL
  // is kept in front of the route.
  TestConductor prefixed({.path_prefix = "/conductor"});
  conductor.script(Route::Login, {.body = kGoodLogin});
  prefixed.script(Route::Login, {.body = kGoodLogin});

  struct Row {
    const char* name;
    std::string base;
    std::string want;  // "" = success
  };
  // The first two rows reach a conductor, one each; the other four fail on the URL itself, which
  // is why each log holds one request at the end.
  const Row rows[] = {
      {"two trailing slashes", conductor.base_url() + "//", ""},
      {"a path", prefixed.base_url() + "/", ""},
      {"empty", "", "transport: invalid URL: Bad scheme"},
      {"not a URL", "127.0.0.1", "transport: invalid URL: Bad scheme"},
      {"ftp scheme", "ftp://127.0.0.1:21",
       "transport: unsupported URL scheme `ftp`: only http and https are allowed"},
      {"file scheme", "file:///etc", "transport: unsupported URL scheme `file`: only http and https are allowed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto client = Client::create(row.base);
    ASSERT_TRUE(client);  // a bad URL fails only when a request is sent
    EXPECT_EQ(client->base_url(), strip_trailing_slashes(row.base));
    EXPECT_EQ(run(call(*client, Route::Login)), row.want);
  }
  auto reqs = conductor.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/auth/login");
  reqs = prefixed.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/conductor/auth/login");
}

TEST(Client, TokenThatWouldInjectHeadersIsRefusedBeforeSending) {
  TestConductor conductor;
  // A carriage return or line feed would end the header line early, so the token is refused
  // wherever either stands, even as the last character.
  for (const char* token : {"tok\r\nX-Evil: 1", "tok\n", "tok\r"}) {
    SCOPED_TRACE(token);
    for (Route route : {Route::Logout, Route::DeviceSession}) {
      EXPECT_EQ(call_once(conductor.base_url(), route, {}, token),
                "transport: bearer token holds a character that a header value may not hold");
    }
  }
  EXPECT_TRUE(conductor.requests().empty());
}

TEST(Client, TransportFailures) {
  // A port nothing listens on: bind one, then let it go.
  std::uint16_t closed_port = 0;
  {
    asio::io_context ioc;
    // Port 0 lets the system pick a free port; the acceptor closes at the end of the block, so a
    // later connection to that port is refused.
    asio::ip::tcp::acceptor a(ioc, {asio::ip::address_v4::loopback(), 0});
    closed_port = a.local_endpoint().port();
  }
  auto refused = call_once(fmt::format("http://127.0.0.1:{}", closed_port), Route::Login);
  EXPECT_TRUE(refused.starts_with("transport: ")) << refused;
  EXPECT_NE(refused.find("connect"), std::string::npos) << refused;

  // The answer comes after the client's (shortened) total time-out.
  TestConductor conductor;
  conductor.script(Route::Login, {.body = kGoodLogin, .delay = 10s});
  conductor.script(Route::Logout, {.status = 204, .delay = 10s});
  for (Route route : {Route::Login, Route::Logout}) {
    auto start = std::chrono::steady_clock::now();
    auto timed_out = call_once(conductor.base_url(), route, {.timeout = 200ms});
    EXPECT_TRUE(timed_out.starts_with("transport: ")) << timed_out;
    EXPECT_NE(timed_out.find("timed out"), std::string::npos) << timed_out;
    // Five seconds lies between the 200 ms limit and the 10 s delay, so a call that waited for the
    // answer would fail here, while a slow machine still has room.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
}

TEST(Client, BodyCutShortAfterTheHead) {
  // The head promises more body than ever comes, so the time-out ends the read:
  // decode_json makes that Transport, while logout counts the body as empty.
  TestConductor conductor;
  // The whole JSON text does arrive, only 10 bytes short of the promised length, so a client that
  // decoded what it had would succeed and fail this test.
  conductor.script(Route::Login, {.body = kGoodLogin, .content_length = kGoodLogin.size() + 10});
  conductor.script(Route::Logout,
                   {.status = 401, .body = R"({"error":"x"})", .content_length = 100});
  auto login = call_once(conductor.base_url(), Route::Login, {.timeout = 300ms});
  EXPECT_TRUE(login.starts_with("transport: ")) << login;
  EXPECT_NE(login.find("timed out"), std::string::npos) << login;
  // The status came with the head and is still reported; the message stays empty although 13 bytes
  // of envelope, with "x" inside, were scripted.
  EXPECT_EQ(call_once(conductor.base_url(), Route::Logout, {.timeout = 300ms}),
            "401 Unauthorized: ");
}

// The body stops being read past the cap: the records fail clearly, logout counts it empty.
TEST(Client, AnswerBodyPastTheCapFails) {
  // Padding with spaces keeps the JSON valid, so the length alone decides: 10 spaces make the body
  // exactly the cap, which is accepted, and 11 make it one byte too long.
  const std::size_t cap = kGoodLogin.size() + 10;
  struct Row {
    const char* name;
    Route route;
    Answer answer;
    std::string want;
  };
  const Row rows[] = {
      {"at the cap", Route::Login, {.body = kGoodLogin + std::string(10, ' ')}, ""},
      {"one byte past", Route::Login, {.body = kGoodLogin + std::string(11, ' ')},
       fmt::format("transport: answer body larger than {} bytes", cap)},
      {"an error answer past it", Route::Logout, {.status = 401, .body = std::string(cap + 1, 'x')},
       "401 Unauthorized: "},
  };
  TestConductor conductor;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    conductor.script_once(row.route, row.answer);
    EXPECT_EQ(call_once(conductor.base_url(), row.route, {.max_body_bytes = cap}), row.want);
  }
  // The rows above use a small cap; this pins the default at 16 MiB, or 16777216 bytes.
  EXPECT_EQ(ClientOptions{}.max_body_bytes, 16u * 1024 * 1024);
}

TEST(Client, Https) {
  TestConductor conductor({.tls = true});
  conductor.script(Route::Login, {.body = kGoodLogin});
  ASSERT_FALSE(conductor.root_certificate_pem().empty());

  EXPECT_EQ(call_once(conductor.base_url(), Route::Login,
                      {.root_certificates_pem = conductor.root_certificate_pem()}),
            "");

  // The compiled-in public roots do not know the test root.
  auto untrusted = call_once(conductor.base_url(), Route::Login);
  EXPECT_TRUE(untrusted.starts_with("transport: ")) << untrusted;
  EXPECT_NE(untrusted.find("certificate"), std::string::npos) << untrusted;

  // Nor does another throw-away root.
  TestConductor other({.tls = true});
  auto wrong_root = call_once(conductor.base_url(), Route::Login,
                              {.root_certificates_pem = other.root_certificate_pem()});
  EXPECT_TRUE(wrong_root.starts_with("transport: ")) << wrong_root;
  // The two calls that reject the certificate stop in the handshake, before a request is sent, so
  // the log still holds just the first call's.
  EXPECT_EQ(conductor.requests().size(), 1u);
}

TEST(Client, CancellingTheCallerAbortsTheTransfer) {
  TestConductor conductor;
  conductor.script(Route::Login, {.body = kGoodLogin, .delay = 10s});
  auto client = Client::create(conductor.base_url());
  ASSERT_TRUE(client);

  asio::io_context ioc;
  asio::cancellation_signal cancel;
  // The signal must outlive the operation bound to its slot. Both coroutines run on the one thread
  // inside ioc.run(), so the emit never races with the transfer.
  auto done = asio::co_spawn(ioc, client->login({"a", "b"}),
                             asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  // Cancel once the request has reached the conductor.
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer t(ioc);
        // Up to 1000 waits of 5 ms give the request about five seconds to arrive; after that the
        // cancel is sent anyway, so the loop cannot hang the test.
        for (int i = 0; i < 1000 && conductor.requests().empty(); ++i) {
          t.expires_after(5ms);
          co_await t.async_wait(asio::use_awaitable);
        }
        cancel.emit(asio::cancellation_type::terminal);
      },
      asio::detached);
  auto start = std::chrono::steady_clock::now();
  // Returns once both coroutines are done; the 5 s bound below catches a cancel that has no effect
  // until the 10 s answer arrives.
  ioc.run();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  auto r = done.get();
  // Cancelling is delivered as an ordinary error result, so get() does not throw.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "transport: request cancelled");
}

}  // namespace
}  // namespace kestrova::rurevarav
