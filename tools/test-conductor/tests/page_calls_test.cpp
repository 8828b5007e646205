// Every conductor call of the page's REST client, read from its source, reaches a route of
// the double: a new call without a route fails here. Each call runs against a fresh
// organisation holding one record of every kind, so a 404 or 405 can only mean that no
// route answers it.

#include "http_call.hpp"
#include "kestrova/test_conductor/test_conductor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrova::test_conductor {
namespace {

// Operations no screen of the page calls.
const std::set<std::string> kNoScreenCalls = {"orgs.get", "devices.remove", "groups.deleteDeviceGroup",
                                              "members.listGroupsForUser", "roles.update"};

// One operation as page_calls() read it. The path is still a pattern here; Organisation::target()
// puts real ids in place of the braces before anything is sent.
struct PageCall {
  std::string name;    // "group.method"
  std::string method;  // HTTP
  // The path with each id as "{js name}" or "{collection:js name}" when the name alone is ambiguous.
  std::string path;
};

std::string read_file(const char* path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// path_of() uses this to tell a plain variable from an expression: "user" passes, "limit ===
// undefined" fails on its spaces. The cast keeps isalnum defined for negative chars.
bool identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The expression starting at `at`, up to a "," or a closing bracket of the text around it,
// consumed: quotes, brackets and a template's ${...} are followed.
std::string read_argument(std::string_view text, std::size_t& at) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  // On return "at" rests on the stopping character, or at the end of the text if none came.
  // Callers rely on that: page_calls() steps over the comma and path_of() checks for the brace.
  const auto start = at;
  std::vector<char> open;  // a quote while in a string, else the closer awaited ('T': back into a template)
  const auto in_string = [&] { return !open.empty() && (open.back() == '\'' || open.back() == '"' || open.back() == '`'); };
  for (; at < text.size(); ++at) {
    const char c = text[at];
    // Inside quotes, commas and brackets are plain text; only the matching quote or, in a
    // template, "${" changes the stack. For "`${org(orgId)}/x`, o" the stack grows to backtick, T,
    // ")" and shrinks back to empty, so the comma after the template is what stops the scan.
    if (in_string()) {
      if (c == open.back()) {
        open.pop_back();
      } else if (open.back() == '`' && c == '$' && at + 1 < text.size() && text[at + 1] == '{') {
        open.push_back('T');
        // Skips the brace, as 'T' already stands for it; read again, it would await a second "}".
        ++at;
      }
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') open.push_back(c);
    else if (c == '(') open.push_back(')');
    else if (c == '[') open.push_back(']');
    else if (c == '{') open.push_back('}');
    else if (!open.empty() && (c == open.back() || (c == '}' && open.back() == 'T'))) open.pop_back();
    else if (open.empty() && (c == ',' || c == ')' || c == ']' || c == '}')) break;
  }
  return std::string(text.substr(start, at - start));
}

// The path a path argument names; query parts are left out, as each is optional.
std::string path_of(const std::string& expr, const std::map<std::string, std::string>& constants) {
  if (expr.starts_with("org(")) return "/api/v1/orgs/{org}";
  if (expr.size() >= 2 && expr.front() == '\'' && expr.back() == '\'') return expr.substr(1, expr.size() - 2);
  // Other forms, such as a bare constant name, throw, so a path that cannot be read fails the test
  // instead of dropping the call unseen.
  if (expr.size() < 2 || expr.front() != '`' || expr.back() != '`') throw std::runtime_error("unread path " + expr);
  std::string out;
  const std::string_view body(expr.data() + 1, expr.size() - 2);
  for (std::size_t i = 0; i < body.size();) {
    if (body[i] == '?') break;  // a literal query
    if (body.substr(i, 2) != "${") {
      out += body[i++];
      continue;
    }
    std::size_t end = i + 2;
    std::string inner = read_argument(body, end);
    if (end >= body.size() || body[end] != '}') throw std::runtime_error("unread path " + expr);
    i = end + 1;
    if (inner.starts_with("org(")) {
      out += "/api/v1/orgs/{org}";
    } else if (constants.contains(inner)) {
      out += constants.at(inner);
    } else if (std::all_of(inner.begin(), inner.end(), identifier_char)) {
      // An id: named after the collection before it where one name serves two.
      const auto slash = out.find_last_of('/', out.size() - 2);
      // With out at "/api/v1/orgs/{org}/device-groups/", the search starts before the trailing
      // slash and finds the one ahead of "device-groups", which gives "{device-groups:group}".
      out += "{" + (inner == "group" ? out.substr(slash + 1, out.size() - slash - 2) + ":" : "") + inner + "}";
    } else {
      // In "${AUDIT}/${user}${limit === undefined ? ...}" the third placeholder ends the path
      // here, leaving "/api/v1/admin/audit/{user}".
      break;  // an expression giving the query
    }
  }
  return out;
}

// Every call of the client: groups are "  name: {" lines, operations "    name:" lines.
std::vector<PageCall> page_calls(const std::string& source) {
  // Filled as lines are read and looked up when an operation is flushed, so a constant has to
  // stand above the operations that use it.
  std::map<std::string, std::string> constants;
  std::vector<PageCall> calls;
  std::istringstream lines(source);
  std::string line, group, operation, text;
  // Turns the text gathered for the current operation into at most one call; the first marker in
  // list order that occurs in the text wins. An operation with no marker, such as one that only
  // builds a URL, adds nothing. It must run before group or operation changes, as both name the
  // call.
  const auto flush = [&] {
    if (operation.empty()) return;
    for (const std::string marker : {"req<", "req(", "rurevaravDownload("}) {
      const auto found = text.find(marker);
      if (found == std::string::npos) continue;
      // Looking for "(" from the marker on steps over a type argument, so "req<T[]>('GET', ..." is
      // read from the method.
      std::size_t at = text.find('(', found) + 1;
      std::string method = "GET";
      if (marker != "rurevaravDownload(") {
        method = read_argument(text, at);
        method = method.substr(1, method.size() - 2);
        ++at;
      }
      calls.push_back({group + "." + operation, method, path_of(read_argument(text, at), constants)});
      break;
    }
    operation.clear();
    text.clear();
  };
  while (std::getline(lines, line)) {
    if (line.starts_with("const ") && line.find(" = '") != std::string::npos) {
      const auto name_end = line.find(' ', 6);
      const auto value_start = line.find('\'') + 1;
      constants[line.substr(6, name_end - 6)] = line.substr(value_start, line.rfind('\'') - value_start);
    }
    const auto indent = line.find_first_not_of(' ');
    const auto colon = line.find(':');
    // A line indented six spaces, or with anything but a plain name before its first colon, counts
    // as part of the operation above it.
    const bool named = indent != std::string::npos && colon != std::string::npos && colon > indent &&
                       std::all_of(line.begin() + static_cast<long>(indent), line.begin() + static_cast<long>(colon), identifier_char);
    if (named && indent == 2 && line.ends_with("{")) {
      flush();
      group = line.substr(2, colon - 2);
    } else if (named && indent == 4) {
      flush();
      operation = line.substr(4, colon - 4);
    }
    if (!operation.empty()) text += line + "\n";
  }
  // The last operation has no header after it to flush it.
  flush();
  return calls;
}

std::string json_id(const std::string& id) { return R"({"id":")" + id + R"("})"; }

// One record of every kind (the device in the device group), held by an administrator who may do anything.
struct Organisation {
  TestConductor conductor{{}};
  std::map<std::string, std::string> ids;
  std::string token;

  Organisation() {
    conductor.add_user("ann@example.com", "ann-password");
    conductor.add_user("bob@example.com", "bob-password");
    const auto org = conductor.add_org("ann@example.com", "Ann's", {});
    conductor.assign_role(org, conductor.role_id(org, "Owner"), SubjectType::User, conductor.add_member(org, "ann@example.com"));
    const auto bob = conductor.add_member(org, "bob@example.com");
    const auto device = conductor.add_device(org, {.display_name = "Demo host", .public_id = "123456789"});
    const auto role = conductor.add_role(org, {.name = "Helpdesk", .permissions = {"sessions.connect"}});
    token = conductor.issue_token("ann@example.com");
    const auto group_reply = http_call(conductor.port(), {.method = "POST",
                                                          .target = "/api/v1/orgs/" + org + "/device-groups",
                                                          .token = token,
                                                          .body = R"({"name":"Office"})"});
    // A JSON object without "id" gives an empty string; a reply that is no JSON object makes
    // value() throw, which fails the test.
    const auto group = group_reply.json().value("id", "");
    http_call(conductor.port(), {.method = "POST",
                                 .target = "/api/v1/orgs/" + org + "/device-groups/" + group + "/members",
                                 .token = token,
                                 .body = json_id(device)});
    // Keys are the patterns path_of() writes, braces included. "{org}", "{id}" and "{orgId}" share
    // one organisation, so a path may use the variable directly or through org(). The calls within
    // the list create the remaining records in the order written. A new id name in the client
    // needs an entry here.
    ids = {{"{org}", org},
           {"{id}", org},
           {"{orgId}", org},
           {"{user}", bob},
           {"{device}", device},
           {"{role}", role},
           {"{assignment}", conductor.assign_role(org, role, SubjectType::User, bob)},
           {"{user-groups:group}", conductor.add_user_group(org, {.name = "Support", .member_emails = {"bob@example.com"}})},
           {"{device-groups:group}", group},
           {"{grant}", conductor.grant_device(org, device, SubjectType::User, bob)},
           {"{policy}", conductor.add_policy(org, "Standard")},
           {"{deployment}", conductor.add_deployment(org, "Office")},
           {"{request}", conductor.add_support_request(org, device, "Help")}};
  }

  std::string target(std::string path) const {
    for (const auto& [name, id] : ids) {
      // The closing brace in each key keeps "{device}" from matching within
      // "{device-groups:group}". The search restarts at the front after each replacement, so an id
      // must not contain its own key. Names without an entry stay in braces, which the caller
      // checks for.
      for (auto at = path.find(name); at != std::string::npos; at = path.find(name)) path.replace(at, name.size(), id);
    }
    return path;
  }
};

TEST(PageCalls, EveryCallAScreenMakesHasARoute) {
  const auto calls = page_calls(read_file(KR_PAGE_REST_CLIENT));
  std::set<std::string> names;
  for (const auto& call : calls) names.insert(call.name);
  // The reading found the client's calls, among them those no screen makes.
  for (const auto& name : {"auth.login", "audit.exportCsv", "deployments.installerBundle", "support.resolve"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }
  // An exemption whose operation was renamed or removed in the client fails here, so the list
  // cannot go stale.
  for (const auto& name : kNoScreenCalls) EXPECT_TRUE(names.contains(name)) << name << " is no call of the client";

  for (const auto& call : calls) {
    if (kNoScreenCalls.contains(call.name)) continue;
    SCOPED_TRACE(call.name + ": " + call.method + " " + call.path);
    // Built anew inside the loop, as a DELETE could otherwise take away a record that a later path
    // names.
    Organisation org;
    const auto target = org.target(call.path);
    // ASSERT ends the whole test at the first unknown id; the status checks use EXPECT, so one
    // missing route does not hide the next.
    ASSERT_EQ(target.find('{'), std::string::npos) << "an id the fixture lacks";
    const bool with_body = call.method != "GET" && call.method != "DELETE";
    const auto reply = http_call(org.conductor.port(),
                                 {.method = call.method, .target = target, .token = org.token, .body = with_body ? "{}" : ""});
    // Other statuses pass, a 400 for the empty object included: the question is whether a route
    // answers, not whether the call succeeds.
    EXPECT_NE(reply.status, 404u) << reply.body;
    EXPECT_NE(reply.status, 405u) << reply.body;
  }
}

// The sample covers a quoted path, org() alone and inside a template, a constant, literal and
// computed queries, a call spread over several lines and an ambiguous group id. csvUrl is missing
// from the expected list because it makes no request.
TEST(PageCalls, ReadsEachFormOfPath) {
  const auto calls = page_calls(R"(const AUDIT = '/api/v1/admin/audit';
export const rurevaravApi = {
  auth: {
    me: (o: O) => req<UserRecord>('GET', '/api/v1/me', o),
    grants: <T = unknown>(o: O, orgId: string, device: string) =>
      req<T[]>('GET', `${org(orgId)}/devices/${device}/grants?limit=${limit}`, o),
    audit: (o: O, user: string, limit?: number) =>
      req<T[]>('GET', `${AUDIT}/${user}${limit === undefined ? '' : `?limit=${limit}`}`, o),
    remove: (o: O, id: string, body: { current_password: string }) => req<unknown>('DELETE', org(id), o, body),
    csvUrl: (filters: AuditFilters) => `${AUDIT}${auditQuery(filters)}`,
    bundle: (o: O, orgId: string, group: string): Promise<DownloadedFile> =>
      rurevaravDownload(
        `${org(orgId)}/device-groups/${group}/bundle?platform=${platform}`,
        o
      )
  }
};
)");
  std::vector<std::string> read;
  for (const auto& c : calls) read.push_back(c.name + " " + c.method + " " + c.path);
  EXPECT_EQ(read, (std::vector<std::string>{"auth.me GET /api/v1/me",
                                            "auth.grants GET /api/v1/orgs/{org}/devices/{device}/grants",
                                            "auth.audit GET /api/v1/admin/audit/{user}",
                                            "auth.remove DELETE /api/v1/orgs/{org}",
                                            "auth.bundle GET /api/v1/orgs/{org}/device-groups/{device-groups:group}/bundle"}));
}

}  // namespace
}  // namespace kestrova::test_conductor
