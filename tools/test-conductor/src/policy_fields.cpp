/*
 * Treats a policy as a flat JSON object: it supplies the starting values, checks one field at a
 * time and picks out the part a viewer receives. The functions are tied together by key names
 * alone, so a new field needs a default here and, unless it is a boolean, its own branch in the
 * check.
 */
#include "policy_fields.hpp"

#include <algorithm>

namespace kestrova::test_conductor {

namespace {

constexpr std::int64_t kMinPasswordLength = 4;
constexpr std::int64_t kMaxPasswordLength = 32;

bool whole_number_from(const ojson& v, std::int64_t low, std::int64_t high) {
  // A number written as 8.0 is refused, since it parses as floating point. Both bounds are
  // allowed.
  if (!v.is_number_integer()) return false;
  const auto n = v.get<std::int64_t>();
  return n >= low && n <= high;
}

}  // namespace

ojson default_policy_fields() {
  // The empty name would fail check_policy_field, so a real name has to come from elsewhere.
  return ojson{{"name", ""},
               {"description", nullptr},
               {"password_min_length", 8},
               {"password_require_complexity", false},
               {"ad_hoc_password_rotation_seconds", 0},
               {"remove_remote_wallpaper", false},
               {"show_remote_cursor", true},
               {"idle_disconnect_seconds", 0},
               {"allow_clipboard", true},
               {"allow_file_transfer", true},
               {"restrict_file_transfer_to_home", true},
               {"allow_input_blocking", true},
               {"allow_audio", true},
               {"allow_blackout", true},
               {"code_mode_access", "anonymous"},
               {"rotate_code_on_disconnect", false},
               {"rotate_password_on_disconnect", false},
               {"lock_host_on_disconnect", false},
               {"blackout_window_classes", nullptr},
               {"blackout_title_patterns", nullptr},
               {"is_default", false}};
}

std::string check_policy_field(std::string_view key, const ojson& v) {
  // Starts as false, so a key that matches no branch is reported as invalid.
  bool ok = false;
  if (key == "name") {
    ok = v.is_string() && !trim(v.get<std::string>()).empty();
  } else if (key == "description" || key == "blackout_window_classes" || key == "blackout_title_patterns") {
    ok = v.is_null() || v.is_string();
  } else if (key == "password_min_length") {
    ok = whole_number_from(v, kMinPasswordLength, kMaxPasswordLength);
  } else if (key == "ad_hoc_password_rotation_seconds" || key == "idle_disconnect_seconds") {
    ok = whole_number_from(v, 0, INT32_MAX);
  } else if (key == "code_mode_access") {
    // Comparing JSON of another type with a text gives false, so no separate type check is needed.
    ok = v == "anonymous" || v == "member_required" || v == "disabled";
  } else if (std::find(kPolicyFieldNames.begin(), kPolicyFieldNames.end(), key) != kPolicyFieldNames.end()) {
    // Every known name not handled above is taken as a switch, so a field of another type needs
    // its branch before this one.
    ok = v.is_boolean();
  }
  return ok ? std::string() : "invalid field " + std::string(key);
}

ojson viewer_policy_snapshot(const ojson& fields) {
  ojson out = ojson::object();
  for (const char* key : {"remove_remote_wallpaper", "show_remote_cursor", "allow_input_blocking", "allow_audio",
                          "allow_blackout", "allow_clipboard", "allow_file_transfer"}) {
    // `fields` is const and cannot gain a missing key, so it must already hold all seven.
    out[key] = fields[key];
  }
  return out;
}

}  // namespace kestrova::test_conductor
