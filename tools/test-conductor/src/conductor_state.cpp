#include "conductor_state.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace kestrova::test_conductor {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

Answer json_answer(unsigned status, const ojson& body) { return {status, body.dump()}; }

ojson parse_json(std::string_view text) { return ojson::parse(text, nullptr, false); }

Answer error_answer(unsigned status, std::string_view text) { return {status, ojson{{"error", text}}.dump()}; }

std::string rfc3339_in(std::chrono::seconds from_now) {
  auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + from_now);
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(t));
}

std::optional<std::string> query_param(std::string_view target, std::string_view name) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  auto rest = target.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const auto pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      return std::string(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    }
    rest.remove_prefix(amp == std::string_view::npos ? rest.size() : amp + 1);
  }
  return std::nullopt;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  auto wanted = lower(name);
  for (const auto& [k, v] : headers) {
    if (lower(k) == wanted) return v;
  }
  return std::nullopt;
}

std::string ConductorState::new_uuid() {
  const auto hi = random(), lo = random();
  // Version 4, variant 1.
  const auto a = (hi & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;
  const auto b = (lo & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", a >> 32, (a >> 16) & 0xffff, a & 0xffff, b >> 48,
                     b & 0xffffffffffffULL);
}

User& ConductorState::add_user(std::string_view email, std::string_view password) {
  auto key = lower(email);
  User& u = users[key];
  u = User{new_uuid(), key, std::string(password), new_uuid()};
  return u;
}

std::string ConductorState::issue_token(const std::string& email_key) {
  auto token = fmt::format("kr-test-token-{}", ++counter);
  tokens[token] = email_key;
  return token;
}

std::optional<std::string> ConductorState::bearer_email(const RecordedRequest& req) const {
  auto auth = req.header("authorization");
  if (!auth || !auth->starts_with("Bearer ")) return std::nullopt;
  auto it = tokens.find(auth->substr(7));
  if (it == tokens.end()) return std::nullopt;
  return it->second;
}

std::variant<Org*, Answer> ConductorState::member_org(const std::string& org_id, const std::string& email) {
  auto it = orgs.find(org_id);
  if (it == orgs.end()) return error_answer(404, "organization not found");
  if (!it->second.members.contains(email)) return error_answer(403, "forbidden");
  return &it->second;
}

}  // namespace kestrova::test_conductor
