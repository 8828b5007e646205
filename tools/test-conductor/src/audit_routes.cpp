// The audit log: session and sign-in events of the organisations whose log the caller
// may read, filtered, as JSON or as a CSV export.

#include "conductor_state.hpp"
#include "record_views.hpp"
#include "route_table.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kestrova::test_conductor {

namespace {

constexpr std::size_t kDefaultLimit = 100;

// An unset optional leaves its filter off, so a default Filters keeps every entry up to the limit.
struct Filters {
  std::optional<Millis> since, until;
  std::optional<std::string> kind, org_id, user_id;
  std::size_t limit = kDefaultLimit;
};

// Gives either a complete set of filters or the 400 for the first parameter that fails. A
// parameter that is present but malformed is refused, not ignored: "since=" with nothing after it
// yields an empty text, which parse_rfc3339 rejects.
std::variant<Filters, Answer> read_filters(std::string_view target) {
  Filters f;
  for (auto [name, out] : {std::pair{"since", &f.since}, std::pair{"until", &f.until}}) {
    if (auto text = query_param(target, name)) {
      *out = parse_rfc3339(*text);
      if (!*out) return error_answer(400, fmt::format("invalid {}", name));
    }
  }
  f.kind = query_param(target, "kind");
  // "session" is a family name, not a stored kind: entries carry "session_started" or
  // "session_ended", and select sorts them by whether they are "auth".
  if (f.kind && *f.kind != "session" && *f.kind != "auth") return error_answer(400, "invalid kind");
  f.org_id = query_param(target, "org_id");
  f.user_id = query_param(target, "user_id");
  auto limit = limit_param(target, kDefaultLimit);
  if (!limit) return error_answer(400, "invalid limit");
  f.limit = *limit;
  return f;
}

// Membership is judged as it stands now, not as it was when the entry was recorded. An entry
// without a user id, such as a failed sign-in for an unknown address, is matched by address
// against the accounts of the current members, so it shows up once an account with that address
// has joined.
bool member_of(const Org& org, const AuditEntry& e, const ConductorState& s) {
  return std::any_of(org.members.begin(), org.members.end(), [&](const OrgMember& m) {
    if (e.user_id) return m.user_id == *e.user_id;
    auto u = std::find_if(s.users.begin(), s.users.end(), [&](const auto& x) { return x.second.id == m.user_id; });
    return u != s.users.end() && e.user_email == u->second.email;
  });
}

// An organisation's entries: its sessions and its members' sign-ins.
bool belongs_to(const Org& org, const AuditEntry& e, const ConductorState& s) {
  // An entry that names an organisation is tied to that one alone. Entries from record_auth name
  // none and go through member_of, so one sign-in can belong to several organisations.
  return e.org_id ? *e.org_id == org.id : member_of(org, e, s);
}

// The entries the caller may read that the filters keep, newest first; 403 for a caller
// who may read no organisation's log.
std::variant<std::vector<const AuditEntry*>, Answer> select(ConductorState& s, const RouteContext& c) {
  // Refusals come in a fixed order: 401, then 403, then 400 for the filters, so a caller without
  // the permission gets 403 even with a malformed filter. The pointers returned lead into s.audit
  // and hold only until an entry is added there.
  auto email = s.bearer_email(c.request);
  if (!email) return error_answer(401, "unauthorized");
  const User& caller = s.users.at(*email);
  std::vector<const Org*> readable;
  for (const auto& [id, org] : s.orgs) {
    const auto keys = org.effective_permissions(caller.id);
    if (std::find(keys.begin(), keys.end(), "audit.view") != keys.end()) readable.push_back(&org);
  }
  if (readable.empty()) return error_answer(403, "missing permission audit.view");
  auto filters = read_filters(c.request.target);
  if (auto* refused = std::get_if<Answer>(&filters)) return *refused;
  const Filters& f = std::get<Filters>(filters);
  std::vector<const AuditEntry*> out;
  // The trail is appended to at its end, so walking it backwards gives newest first. The limit
  // counts entries kept, not entries looked at: with a limit of 2 the walk goes past any number of
  // filtered entries until two match.
  for (auto it = s.audit.rbegin(); it != s.audit.rend() && out.size() < f.limit; ++it) {
    const AuditEntry& e = *it;
    // org_id narrows the readable organisations and cannot widen them, so naming another
    // organisation gives an empty list, not a 403. Asking for any match also lists an entry shared
    // by two organisations once.
    const bool visible = std::any_of(readable.begin(), readable.end(), [&](const Org* o) {
      return (!f.org_id || o->id == *f.org_id) && belongs_to(*o, e, s);
    });
    if (!visible) continue;
    // Cut to the milliseconds that rfc3339 prints, so a time copied from the output works as a
    // bound: an entry at .2507 s counts as .250 and passes "until" .250. Comparing in milliseconds
    // also spares far-off bounds a conversion to the clock's finer unit, where they could
    // overflow.
    const auto at = std::chrono::time_point_cast<std::chrono::milliseconds>(e.recorded_at);
    if (f.since && at < *f.since) continue;
    if (f.until && at > *f.until) continue;
    // Both sides are reduced to "auth or not", which lets "session" keep the start and the end of
    // a session alike.
    if (f.kind && (*f.kind == "auth") != (e.kind == "auth")) continue;
    // An entry without a user id differs from any text, so this filter drops it.
    if (f.user_id && e.user_id != *f.user_id) continue;
    out.push_back(&e);
  }
  return out;
}

template <class T>
ojson optional_value(const std::optional<T>& v) {
  return v ? ojson(*v) : ojson(nullptr);
}

// The one definition of a row for both routes. ojson keeps insertion order and absent values are
// written as null, so each entry has the same keys in the same order; the CSV header and columns
// depend on that.
ojson entry_view(const AuditEntry& e) {
  return ojson{{"recorded_at", rfc3339(e.recorded_at)},
               {"kind", e.kind},
               {"auth_event", optional_text(e.auth_event)},
               {"ok", e.ok},
               {"user_id", optional_text(e.user_id)},
               {"user_email", optional_text(e.user_email)},
               {"org_id", optional_text(e.org_id)},
               {"organization_name", optional_text(e.organization_name)},
               {"device_display_name", optional_text(e.device_display_name)},
               {"device_public_id", optional_text(e.device_public_id)},
               {"ip_addr", optional_text(e.ip_addr)},
               {"duration_ms", optional_value(e.duration_ms)},
               {"bytes_forwarded", optional_value(e.bytes_forwarded)}};
}

Answer audit_log(ConductorState& s, const RouteContext& c) {
  auto selected = select(s, c);
  if (auto* refused = std::get_if<Answer>(&selected)) return *refused;
  ojson out = ojson::array();
  for (const auto* e : std::get<std::vector<const AuditEntry*>>(selected)) out.push_back(entry_view(*e));
  return json_answer(200, out);
}

// A CSV field, quoted when it holds a separator, a quote or a line break.
std::string csv_field(const ojson& v) {
  // Null becomes an empty field, just as an empty text does. Booleans and numbers take their JSON
  // form, such as true or 1500.
  if (v.is_null()) return "";
  std::string text = v.is_string() ? v.get<std::string>() : v.dump();
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char ch : text) {
    // A quote inside a quoted field is doubled: 12" rack becomes "12"" rack".
    if (ch == '"') quoted.push_back('"');
    quoted.push_back(ch);
  }
  return quoted + "\"";
}

Answer audit_log_csv(ConductorState& s, const RouteContext& c) {
  auto selected = select(s, c);
  if (auto* refused = std::get_if<Answer>(&selected)) return *refused;
  std::string csv, line;
  // The header comes from a blank entry, so it is there even when nothing was selected. The JSON
  // is held in a named variable because items() only refers to it and must not outlive it.
  const auto columns = entry_view(AuditEntry{});
  for (const auto& [key, value] : columns.items()) line += (line.empty() ? "" : ",") + key;
  csv += line + "\r\n";
  for (const auto* e : std::get<std::vector<const AuditEntry*>>(selected)) {
    line.clear();
    const auto row = entry_view(*e);
    // An empty line marks the first column. This works because recorded_at comes first and is
    // never empty; a first field that could be empty would lose its comma and shift the row.
    for (const auto& [key, value] : row.items()) line += (line.empty() ? "" : ",") + csv_field(value);
    csv += line + "\r\n";
  }
  Answer a{200, csv};
  a.content_type = "text/csv; charset=utf-8";
  a.headers.emplace_back("Content-Disposition", "attachment; filename=\"audit-log.csv\"");
  return a;
}

}  // namespace

void add_audit_routes(RouteTable& t) {
  t.push_back({"GET", "/api/v1/admin/audit-log", audit_log});
  t.push_back({"GET", "/api/v1/admin/audit-log.csv", audit_log_csv});
}

}  // namespace kestrova::test_conductor
