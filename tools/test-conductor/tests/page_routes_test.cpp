// The conductor double's page routes answer as strictly as the conductor: who may ask,
// which organisation, which origin.

#include "kestrova/test_conductor/test_conductor.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <regex>
#include <string>

namespace kestrova::test_conductor {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using nlohmann::json;

struct Reply {
  unsigned status = 0;
  std::string allow_origin;
  // Null when the response had no body, and a discarded value when the body was not JSON, so a
  // comparison with the expected document fails without an exception.
  json body;
};

// Makes one blocking request on a connection of its own, so calls share no connection state and
// run strictly in order. An empty token, origin or body leaves out Authorization, Origin or
// Content-Type. A connect, write or read error throws and ends the calling test.
Reply send(std::uint16_t port, http::verb verb, const std::string& target, const std::string& token = "",
           const std::string& body = "", const std::string& origin = "") {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  http::request<http::string_body> req(verb, target, 11);
  req.set(http::field::host, "127.0.0.1");
  if (!token.empty()) req.set(http::field::authorization, "Bearer " + token);
  if (!origin.empty()) req.set(http::field::origin, origin);
  if (!body.empty()) req.set(http::field::content_type, "application/json");
  req.body() = body;
  // Derives Content-Length from the body, so it has to come after the body is set; a POST with an
  // empty body gets a length of 0.
  req.prepare_payload();
  http::write(socket, req);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res);
  Reply out{res.result_int(), std::string(res[http::field::access_control_allow_origin]), json()};
  if (!res.body().empty()) out.body = json::parse(res.body(), nullptr, false);
  return out;
}

class PageRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    conductor.add_user("ann@example.com", "pw");
    conductor.add_user("bob@example.com", "pw");
    // Ann is put into the first organisation and not into Bob's, which gives the tests a 403
    // beside the 404 of an organisation that does not exist. The ids returned here go into the
    // request paths.
    org = conductor.add_org("ann@example.com", "Ann's", {"org.manage"});
    other_org = conductor.add_org("bob@example.com", "Bob's");
    device = conductor.add_device(org, {.display_name = "Demo host", .public_id = "123456789"});
    offline = conductor.add_device(org, {.display_name = "Sleeper", .public_id = "987654321", .online = false});
    ann = conductor.issue_token("ann@example.com");
  }

  TestConductor conductor{{.cors_origins = {"kestrova://localhost"}}};
  std::string org, other_org, device, offline, ann;
};

// Checks the status codes of the whole table first and then the bodies, against the same
// conductor. The order matters: the row that opens a session leaves the record that the last
// checks look for.
TEST_F(PageRoutes, AnswersAsTheConductorDoes) {
  const auto p = conductor.port();
  const auto orgs = "/api/v1/orgs/" + org;
  struct Row {
    const char* what;
    http::verb verb;
    std::string target;
    std::string token;
    std::string body;
    unsigned status;
  };
  // The refusals stand beside requests that work: no token or an unknown one gives 401, another
  // user's organisation 403, an unknown one 404, a bad limit or a body without codes 400. Only one
  // row opens a session; a second success would break the count of recent sessions below.
  const std::vector<Row> rows{
      {"me", http::verb::get, "/api/v1/me", ann, "", 200},
      {"me without a token", http::verb::get, "/api/v1/me", "", "", 401},
      {"me with an unknown token", http::verb::get, "/api/v1/me", "nope", "", 401},
      {"me by POST", http::verb::post, "/api/v1/me", ann, "", 405},
      {"organisations", http::verb::get, "/api/v1/orgs", ann, "", 200},
      {"permissions", http::verb::get, orgs + "/me/permissions", ann, "", 200},
      {"permissions elsewhere", http::verb::get, "/api/v1/orgs/" + other_org + "/me/permissions", ann, "", 403},
      {"unknown organisation", http::verb::get, "/api/v1/orgs/nope/devices", ann, "", 404},
      {"devices", http::verb::get, orgs + "/devices", ann, "", 200},
      {"devices without a token", http::verb::get, orgs + "/devices", "", "", 401},
      {"device groups", http::verb::get, orgs + "/device-groups", ann, "", 200},
      {"device groups elsewhere", http::verb::get, "/api/v1/orgs/" + other_org + "/device-groups", ann, "", 403},
      {"policies", http::verb::get, orgs + "/policies", ann, "", 200},
      {"policies without a token", http::verb::get, orgs + "/policies", "", "", 401},
      {"recent sessions", http::verb::get, orgs + "/sessions/recent?limit=50", ann, "", 200},
      {"recent sessions, limit 0", http::verb::get, orgs + "/sessions/recent?limit=0", ann, "", 400},
      {"recent sessions, limit not a number", http::verb::get, orgs + "/sessions/recent?limit=x", ann, "", 400},
      {"relay pick needs no token", http::verb::get, "/api/v1/relays/pick", "", "", 200},
      {"code check", http::verb::post, "/api/v1/relays/codes/exists", ann, R"({"codes":["123456789"]})", 200},
      {"code check without codes", http::verb::post, "/api/v1/relays/codes/exists", ann, R"({"code":"1"})", 400},
      {"code check without a token", http::verb::post, "/api/v1/relays/codes/exists", "", R"({"codes":[]})", 401},
      {"session to the device", http::verb::post, orgs + "/devices/" + device + "/session", ann, "", 200},
      {"session to an offline device", http::verb::post, orgs + "/devices/" + offline + "/session", ann, "", 409},
      {"session to an unknown device", http::verb::post, orgs + "/devices/nope/session", ann, "", 404},
      {"session in another organisation", http::verb::post,
       "/api/v1/orgs/" + other_org + "/devices/" + device + "/session", ann, "", 403},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(send(p, row.verb, row.target, row.token, row.body).status, row.status);
  }

  // An organisation record: its id, name, logo (none here) and when it was made, to the millisecond in UTC.
  auto orgs_listed = send(p, http::verb::get, "/api/v1/orgs", ann).body;
  ASSERT_EQ(orgs_listed.size(), 1u) << orgs_listed;
  // A missing field reads as an empty string and fails the pattern, which has to match from first
  // to last character, so a time without milliseconds or with an offset instead of Z fails too.
  const auto created = orgs_listed[0].value("created_at", "");
  EXPECT_TRUE(std::regex_match(created, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << created;
  // The time differs between runs, so it is taken out before the record is compared whole; an
  // unexpected extra field then fails the comparison.
  orgs_listed[0].erase("created_at");
  EXPECT_EQ(orgs_listed, (json::array({{{"id", org}, {"name", "Ann's"}, {"logo_url", nullptr}}})));
  EXPECT_EQ(send(p, http::verb::get, orgs + "/me/permissions", ann).body, (json{{"permissions", {"org.manage"}}}));
  EXPECT_EQ(send(p, http::verb::get, orgs + "/device-groups", ann).body, json::array());
  EXPECT_EQ(send(p, http::verb::get, orgs + "/policies", ann).body, json::array());
  const auto devices = send(p, http::verb::get, orgs + "/devices", ann).body;
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]["display_name"], "Demo host");
  EXPECT_EQ(devices[0]["is_online"], true);
  EXPECT_EQ(devices[1]["is_online"], false);
  // One code of each kind is asked: a device online, one offline and one that no device here has.
  // Only the first may come back.
  const auto codes = send(p, http::verb::post, "/api/v1/relays/codes/exists", ann,
                          R"({"codes":["123456789","987654321","111111111"]})").body;
  EXPECT_EQ(codes["online"], json::array({"123456789"}));
  // The session opened above is the organisation's recent one.
  const auto recent = send(p, http::verb::get, orgs + "/sessions/recent", ann).body;
  // A single record also means that the refused session requests in the table left none behind.
  // ASSERT stops the test on a wrong count, before the index below is used.
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0]["device_id"], device);
  EXPECT_EQ(recent[0]["viewer_email"], "ann@example.com");
}

// A browser checks the allow-origin header on the preflight and again on the real response, so
// both are tried for a listed and an unlisted origin. The preflight carries no token, as browsers
// send it.
TEST_F(PageRoutes, CorsOnlyForTheListedOrigin) {
  const auto p = conductor.port();
  const auto allowed = send(p, http::verb::options, "/api/v1/me", "", "", "kestrova://localhost");
  EXPECT_EQ(allowed.status, 204u);
  EXPECT_EQ(allowed.allow_origin, "kestrova://localhost");
  EXPECT_EQ(send(p, http::verb::get, "/api/v1/me", ann, "", "kestrova://localhost").allow_origin,
            "kestrova://localhost");

  const auto refused = send(p, http::verb::options, "/api/v1/me", "", "", "https://elsewhere.example");
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(refused.allow_origin, "");
  // Checks the missing header and not the status: a browser withholds the response from the page
  // by that alone.
  EXPECT_EQ(send(p, http::verb::get, "/api/v1/me", ann, "", "https://elsewhere.example").allow_origin, "");
}

}  // namespace
}  // namespace kestrova::test_conductor
