#pragma once
// The editable fields of a policy: their names in order, their defaults and what each
// accepts.

#include "conductor_state.hpp"

#include <array>
#include <string>
#include <string_view>

namespace kestrova::test_conductor {

inline constexpr std::array<std::string_view, 21> kPolicyFieldNames = {
    "name",
    "description",
    "password_min_length",
    "password_require_complexity",
    "ad_hoc_password_rotation_seconds",
    "remove_remote_wallpaper",
    "show_remote_cursor",
    "idle_disconnect_seconds",
    "allow_clipboard",
    "allow_file_transfer",
    "restrict_file_transfer_to_home",
    "allow_input_blocking",
    "allow_audio",
    "allow_blackout",
    "code_mode_access",
    "rotate_code_on_disconnect",
    "rotate_password_on_disconnect",
    "lock_host_on_disconnect",
    "blackout_window_classes",
    "blackout_title_patterns",
    "is_default",
};

// Every field, with the value a new policy has.
ojson default_policy_fields();
// Empty when `value` suits the field, else the refusal ("invalid field <key>").
std::string check_policy_field(std::string_view key, const ojson& value);
// The seven session permissions a viewer is handed with a device session.
ojson viewer_policy_snapshot(const ojson& fields);

}  // namespace kestrova::test_conductor
