/*
 * Turns stored records into the JSON that route handlers answer with, and reads the request values
 * that several handlers share. The views only read the state and fill some keys with fixed values
 * where nothing is stored for them. The readers hand back either the value or a refusal: an Answer
 * ready to return, or nullopt when the caller has to choose the answer. The account views walk
 * through the organisations on each call, so their counts and permissions follow the state as it
 * is at that moment.
 */
#include "record_views.hpp"

#include <algorithm>
#include <cctype>

namespace kestrova::test_conductor {

// Counts organisations rather than membership entries, so a user listed twice in one organisation
// still adds 1.
std::size_t org_count(const ConductorState& state, std::string_view user_id) {
  return static_cast<std::size_t>(std::count_if(state.orgs.begin(), state.orgs.end(), [&](const auto& entry) {
    const auto& members = entry.second.members;
    return std::any_of(members.begin(), members.end(), [&](const OrgMember& m) { return m.user_id == user_id; });
  }));
}

ojson subject_record_view(const std::string& id, const Subject& subject) {
  return ojson{{"id", id}, {"subject_type", subject.type}, {"subject_id", subject.id}};
}

// The shape of both fields is checked before the organisation is searched, so a malformed body
// gets 400 even if the subject would not be found either.
std::variant<Subject, Answer> subject_body(Org& org, const RecordedRequest& req) {
  auto parsed = object_body(req, {"subject_type", "subject_id"});
  if (auto* refused = std::get_if<Answer>(&parsed)) return *refused;
  const auto& body = std::get<ojson>(parsed);
  // A value that is not a string equals neither literal, so this comparison also refuses numbers
  // and null without a separate type test.
  if (!body.contains("subject_type") || !(body["subject_type"] == "user" || body["subject_type"] == "user_group")) {
    return error_answer(400, "invalid field subject_type");
  }
  if (!body.contains("subject_id") || !body["subject_id"].is_string()) {
    return error_answer(400, "invalid field subject_id");
  }
  Subject subject{body["subject_type"].get<std::string>(), body["subject_id"].get<std::string>()};
  if (subject.type == "user" && !org.member(subject.id)) return error_answer(404, "member not found");
  if (subject.type == "user_group" && !org.user_group(subject.id)) return error_answer(404, "user group not found");
  return subject;
}

// Here phone, avatar_url and totp_enabled are fixed, whatever the account holds; user_view reads
// them from the account.
ojson member_view(const ConductorState& state, const User& user) {
  return ojson{{"user_id", user.id},
               {"email", user.email},
               {"display_name", optional_text(user.display_name)},
               {"avatar_url", nullptr},
               {"status", "active"},
               {"phone", nullptr},
               {"created_at", rfc3339(user.created_at)},
               {"totp_enabled", false},
               {"org_count", org_count(state, user.id)}};
}

ojson user_view(const ConductorState& state, const User& u) {
  // One organisation granting the key is enough, and the search stops there. An account in no
  // organisation gets false unless effective_permissions gives it the key anyway.
  const bool can_create_org = std::any_of(state.orgs.begin(), state.orgs.end(), [&](const auto& entry) {
    const auto keys = entry.second.effective_permissions(u.id);
    return std::find(keys.begin(), keys.end(), "org.create") != keys.end();
  });
  return ojson{{"id", u.id},
               {"email", u.email},
               {"display_name", optional_text(u.display_name)},
               {"phone", optional_text(u.phone)},
               {"avatar_url", optional_text(u.avatar_url)},
               {"email_verified", true},
               {"totp_enabled", u.totp_secret.has_value()},
               {"can_create_org", can_create_org},
               {"is_admin", false},
               {"default_org_id", u.default_org_id.empty() ? ojson(nullptr) : ojson(u.default_org_id)}};
}

ojson device_group_view(const DeviceGroup& g) { return ojson{{"id", g.id}, {"name", g.name}}; }

// The device is searched for at answer time, so a renamed one shows its new name. The iterator may
// be the end, which is why both reads of it depend on known.
ojson support_request_view(const Org& org, const SupportRequest& r) {
  const auto device = std::find_if(org.devices.begin(), org.devices.end(), [&](const Device& d) { return d.id == r.device_id; });
  const bool known = device != org.devices.end();
  return ojson{{"id", r.id},
               {"device_id", r.device_id},
               {"device_name", known ? ojson(device->seed.display_name) : ojson(nullptr)},
               {"device_public_id", known ? ojson(device->seed.public_id) : ojson(nullptr)},
               {"message", optional_text(r.message)},
               {"status", r.status},
               {"created_at", rfc3339(r.created_at)},
               {"updated_at", rfc3339(r.updated_at)}};
}

std::optional<std::string> email_address(const ojson& value) {
  if (!value.is_string()) return std::nullopt;
  auto email = lower(trim(value.get<std::string>()));
  const auto at = email.find('@');
  // Refuses no "@", nothing before it, nothing after it, or a second one: "@b", "a@" and "a@b@c"
  // all fail, while " A@B " becomes "a@b".
  if (at == std::string::npos || at == 0 || at + 1 == email.size() || email.find('@', at + 1) != std::string::npos) {
    return std::nullopt;
  }
  return email;
}

// Absent, null and blank all give nullopt, so a caller that must tell absent from null has to test
// contains first, as update_profile does. A number gives the 400 answer.
std::variant<std::optional<std::string>, Answer> optional_text_field(const ojson& body, const std::string& key) {
  if (!body.contains(key) || body[key].is_null()) return std::optional<std::string>{};
  if (!body[key].is_string()) return error_answer(400, "invalid field " + key);
  auto text = trim(body[key].get<std::string>());
  return text.empty() ? std::nullopt : std::optional<std::string>(std::move(text));
}

ojson device_view(const Org& org, const Device& d, const SessionOffer& offer) {
  ojson memberships = ojson::array();
  for (const auto& g : org.device_groups) {
    const auto at = std::find(g.device_ids.begin(), g.device_ids.end(), d.id);
    // The position is the index in the group's own list: with device_ids x, y, z, device z gets 2.
    // Groups without the device add nothing.
    if (at != g.device_ids.end()) memberships.push_back(ojson{{"group_id", g.id}, {"sort_position", at - g.device_ids.begin()}});
  }
  // The seed's online flag drives several keys at once: an online device was last seen now and has
  // the offered relay, an offline one has null for these. The text "null" as encoder_diag_json
  // means there is no diagnosis, so its time is null too; otherwise the device's creation time is
  // used.
  return ojson{{"id", d.id},
               {"display_name", d.seed.display_name},
               {"public_id", d.seed.public_id},
               {"public_id_raw", d.seed.public_id},
               {"platform", d.seed.platform},
               {"is_online", d.seed.online},
               {"in_session", false},
               {"last_seen_at", d.seed.online ? ojson(rfc3339(Clock::now())) : ojson(nullptr)},
               {"last_connected_at", nullptr},
               {"created_at", rfc3339(d.created_at)},
               {"policy_id", optional_text(d.policy_id)},
               {"policy_sync_pending", false},
               {"update_mode_override", optional_text(d.update_mode_override)},
               {"update_in_progress", false},
               {"update_available", false},
               {"update_pending_version", nullptr},
               {"host_version", "demo"},
               {"latest_host_version", "demo"},
               {"assigned_relay_display_name", d.seed.online ? ojson(offer.relay_display_name) : ojson(nullptr)},
               {"assigned_relay_status", d.seed.online ? ojson("active") : ojson(nullptr)},
               {"encoder_diag", parse_json(d.seed.encoder_diag_json)},
               {"encoder_diag_at", d.seed.encoder_diag_json == "null" ? ojson(nullptr) : ojson(rfc3339(d.created_at))},
               {"updater_status", parse_json(d.seed.updater_status_json)},
               {"group_memberships", memberships}};
}

std::optional<std::size_t> limit_param(std::string_view target, std::size_t fallback) {
  auto text = query_param(target, "limit");
  if (!text) return fallback;
  // Three digits at most keeps stoul from overflowing, and the digit test keeps it from throwing
  // or taking a sign. "007" reads as 7; "1000" fails on length, "0" and "501" on the range below.
  if (text->empty() || text->size() > 3 || !std::all_of(text->begin(), text->end(), ::isdigit)) return std::nullopt;
  const auto n = std::stoul(*text);
  if (n < 1 || n > 500) return std::nullopt;
  return n;
}

}  // namespace kestrova::test_conductor
