#pragma once
// What the conductor double keeps between requests: accounts, tokens, organisations and
// their devices, the recent sessions, the scripted answers and every request that came.
// Guarded by the owner's mutex; the routes run with it held.

#include "kestrova/test_conductor/test_conductor.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrova::test_conductor {

using ojson = nlohmann::ordered_json;

struct User {
  std::string id;
  std::string email;
  std::string password;
  std::string default_org_id;
};

struct Device {
  std::string id;
  DeviceSeed seed;
};

struct Org {
  std::string id;
  std::string name;
  std::map<std::string, std::vector<std::string>> members;  // lower-case e-mail -> permissions
  std::vector<Device> devices;
};

struct Scripts {
  std::deque<Answer> once;
  std::optional<Answer> standing;
};

constexpr std::size_t kRouteCount = static_cast<std::size_t>(Route::CodesExist) + 1;

struct ConductorState {
  std::array<Scripts, kRouteCount> scripts;
  std::map<std::string, Org> orgs;             // by id
  std::vector<ojson> recent_sessions;          // newest last
  std::map<std::string, User> users;           // by lower-case e-mail
  std::map<std::string, std::string> tokens;   // token -> lower-case e-mail
  std::vector<RecordedRequest> recorded;
  SessionOffer offer;
  std::uint64_t counter = 0;
  std::mt19937_64 random{std::random_device{}()};

  std::string new_uuid();
  User& add_user(std::string_view email, std::string_view password);
  std::string issue_token(const std::string& email_key);
  // The signed-in user's lower-case e-mail, from the bearer token.
  std::optional<std::string> bearer_email(const RecordedRequest& req) const;
  // The organisation the path names for a signed-in user, or the answer refusing it.
  std::variant<Org*, Answer> member_org(const std::string& org_id, const std::string& email);
};

std::string lower(std::string_view s);
Answer json_answer(unsigned status, const ojson& body);
// The JSON of a request body; a discarded value when it does not parse. Parsing (like
// dumping, in json_answer) lives in one unit: its templates are the costly part to compile.
ojson parse_json(std::string_view text);
Answer error_answer(unsigned status, std::string_view text);
std::string rfc3339_in(std::chrono::seconds from_now);
// A query parameter of the target as it stands (not percent-decoded).
std::optional<std::string> query_param(std::string_view target, std::string_view name);

}  // namespace kestrova::test_conductor
