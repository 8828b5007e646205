#include "record_views.hpp"

#include <algorithm>
#include <cctype>

namespace kestrova::test_conductor {

std::size_t org_count(const ConductorState& state, std::string_view user_id) {
  return static_cast<std::size_t>(std::count_if(state.orgs.begin(), state.orgs.end(), [&](const auto& entry) {
    const auto& members = entry.second.members;
    return std::any_of(members.begin(), members.end(), [&](const OrgMember& m) { return m.user_id == user_id; });
  }));
}

ojson subject_record_view(const std::string& id, const Subject& subject) {
  return ojson{{"id", id}, {"subject_type", subject.type}, {"subject_id", subject.id}};
}

std::variant<Subject, Answer> subject_body(Org& org, const RecordedRequest& req) {
  auto parsed = object_body(req, {"subject_type", "subject_id"});
  if (auto* refused = std::get_if<Answer>(&parsed)) return *refused;
  const auto& body = std::get<ojson>(parsed);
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

ojson device_view(const Device& d, const SessionOffer& offer) {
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
               {"group_memberships", ojson::array()}};
}

std::optional<std::size_t> limit_param(std::string_view target, std::size_t fallback) {
  auto text = query_param(target, "limit");
  if (!text) return fallback;
  if (text->empty() || text->size() > 3 || !std::all_of(text->begin(), text->end(), ::isdigit)) return std::nullopt;
  const auto n = std::stoul(*text);
  if (n < 1 || n > 500) return std::nullopt;
  return n;
}

}  // namespace kestrova::test_conductor
