/*
 * Supplies made-up data for the demo: the host's device record, and an organization filled with
 * colleagues, groups, roles, grants, sign-in records, policies, a deployment and a support
 * request. The organization, the demo user and the demo host must exist beforehand, since seeding
 * receives only their ids. Order matters: accounts come before memberships, and groups and roles
 * before the assignments and grants that use their returned ids.
 */
#include "demo_console.hpp"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace kestrova::demo {

using test_conductor::SubjectType;

test_conductor::DeviceSeed demo_host_seed() {
  // The current time goes into the updater status, so that its last check looks recent at the
  // moment of seeding.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // The encoder text is a plain literal, while the updater text goes through fmt::format and
  // therefore doubles its braces.
  return {.display_name = "Demo host",
          .public_id = "123456789",
          .encoder_diag_json = R"({"needs_attention": false, "hardware": false, "selected": "libx264",
              "verdict": "Software encoding: this machine offers no hardware H.264 encoder.", "driver_hint": null,
              "gpus": [], "encoders": [{"name": "libx264", "opened": true, "hardware": false, "detail": "opened"}]})",
          .updater_status_json = fmt::format(
              R"({{"updater_service_running": true, "rollback_attempted": false, "rollback_target_version": null,
                  "last_check_result": "up to date", "last_check_unix": {}, "pending_install_version": null,
                  "current_version": "demo", "lifecycle_state": null}})",
              now.count())};
}

void seed_demo_console(test_conductor::TestConductor& conductor, const std::string& org_id,
                       const std::string& demo_user_id, const std::string& demo_host_id) {
  // The list is explicit, so a permission not named here is missing from the role the demo user
  // gets below.
  const auto administrator = conductor.add_role(
      org_id, {.name = "Administrator",
               .description = "Everything but deleting the organization",
               .permissions = {"org.manage", "org.create", "users.manage", "groups.manage", "roles.manage",
                               "permissions.manage", "policies.manage", "deployments.manage", "audit.view",
                               "sessions.connect", "sessions.connect_ad_hoc", "sessions.host_control",
                               "devices.register", "devices.delete", "devices.rename", "devices.manage"}});
  conductor.assign_role(org_id, administrator, SubjectType::User, demo_user_id);

  // Colleagues, signing in with the demo password too.
  struct Colleague {
    const char* email;
    // Null when the account has no display name.
    const char* name;
  };
  std::map<std::string, std::string> ids;
  for (const auto& c : {Colleague{"alice@kestrova.test", "Alice Novak"}, Colleague{"ben@kestrova.test", "Ben Dvorak"},
                        Colleague{"clara@kestrova.test", nullptr}}) {
    // A null pointer must not reach std::string, so it becomes an empty optional first.
    conductor.add_user(c.email, "demo-password", c.name ? std::optional<std::string>(c.name) : std::nullopt);
    // The account is made first, as membership refers to it by email; the returned id is what a
    // grant to a single user needs.
    ids[c.email] = conductor.add_member(org_id, c.email);
  }
  const auto support = conductor.add_user_group(
      org_id, {.name = "Support team",
               .description = "First-line support",
               .member_emails = {"alice@kestrova.test", "ben@kestrova.test"}});
  const auto accounting = conductor.add_user_group(org_id, {.name = "Accounting", .member_emails = {"clara@kestrova.test"}});
  const auto helpdesk = conductor.add_role(
      org_id, {.name = "Helpdesk",
               .description = "Connect to and look after devices",
               .permissions = {"sessions.connect", "sessions.connect_ad_hoc", "devices.rename"}});
  // The role goes to the group, so both of its members get it without an assignment of their own.
  conductor.assign_role(org_id, helpdesk, SubjectType::UserGroup, support);
  // Member is looked up by name and not created here, so the organization must already have it.
  conductor.assign_role(org_id, conductor.role_id(org_id, "Member"), SubjectType::UserGroup, accounting);
  conductor.grant_device(org_id, demo_host_id, SubjectType::UserGroup, support);
  // Alice reaches the demo host both through her group and directly.
  conductor.grant_device(org_id, demo_host_id, SubjectType::User, ids.at("alice@kestrova.test"));
  // Some sign-in history for the members and audit pages.
  conductor.record_sign_in("ben@kestrova.test", "login_fail", false);
  conductor.record_sign_in("alice@kestrova.test", "login_ok", true);

  // The settings travel as JSON text; 1800 seconds are 30 minutes, and of the two policies only
  // this one sets is_default.
  conductor.add_policy(org_id, "Standard workstation",
                       R"({"description": "Office computers", "is_default": true, "idle_disconnect_seconds": 1800})");
  conductor.add_policy(org_id, "Front desk kiosk",
                       R"({"description": "Shared reception computers", "code_mode_access": "member_required",
                           "allow_clipboard": false, "allow_file_transfer": false, "lock_host_on_disconnect": true})");
  conductor.add_deployment(org_id, "Main office");
  // Someone at the demo host asked for help, for the support requests page.
  conductor.add_support_request(org_id, demo_host_id, "The printer dialog will not close, could someone take a look?");
}

}  // namespace kestrova::demo
