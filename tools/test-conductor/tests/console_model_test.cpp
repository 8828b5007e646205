// The conductor double's organisation console: one organisation seen through many routes,
// as strict as the conductor (who may ask, which ids exist, which bodies fit).

#include "http_call.hpp"
#include "zip_reader.hpp"
#include "kestrova/test_conductor/test_conductor.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestrova::test_conductor {
namespace {

using testing::read_zip;

using nlohmann::json;

// Every console key but deleting the organisation, as the demo's administrator holds them.
const std::vector<std::string> kAdminKeys = {
    "org.manage",      "users.manage",       "groups.manage", "roles.manage",     "policies.manage",
    "deployments.manage", "audit.view",      "devices.manage", "devices.rename",  "sessions.connect"};

// Works one organisation through its console routes over HTTP and checks that a change made on one
// route shows on the others, and that what should be refused is refused. SetUp builds the shared
// cast: Ann with the administrator's keys through a role, Bob as a plain member, Dave with one key
// of his own and a place in a group, and Carol outside in another organisation. Tests send
// requests through call, or through get where success is expected, and at builds the
// organisation's paths. Each test starts from this state and alters it step by step, so its order
// matters.
class ConsoleModel : public ::testing::Test {
 protected:
  void SetUp() override {
    conductor.add_user("ann@example.com", "ann-password", "Ann");
    conductor.add_user("bob@example.com", "bob-password");
    conductor.add_user("dave@example.com", "dave-password");
    carol_id = conductor.add_user("carol@example.com", "carol-password");
    // Ann gets no keys with the organisation itself; what she may do comes from the Administrator
    // role assigned below. That leaves her without org.delete, which two tests depend on.
    org = conductor.add_org("ann@example.com", "Ann's", {});
    other_org = conductor.add_org("carol@example.com", "Carol's");
    // Ann already belongs to the organisation; adding her again is how the test learns her user
    // id. It does not make a second entry, as the member count in a later test shows.
    ann_id = conductor.add_member(org, "ann@example.com");
    bob_id = conductor.add_member(org, "bob@example.com");
    // This key belongs to Dave himself and to no role, so he has no role assignments until a test
    // gives him one.
    dave_id = conductor.add_member(org, "dave@example.com", {"devices.rename"});
    admin_role = conductor.add_role(org, {.name = "Administrator", .permissions = kAdminKeys});
    conductor.assign_role(org, admin_role, SubjectType::User, ann_id);
    conductor.assign_role(org, conductor.role_id(org, "Member"), SubjectType::User, bob_id);
    device = conductor.add_device(org, {.display_name = "Demo host", .public_id = "123456789"});
    group = conductor.add_user_group(org, {.name = "Helpdesk", .member_emails = {"dave@example.com"}});
    policy = conductor.add_policy(org, "Standard", R"({"allow_audio": false})");
    deployment = conductor.add_deployment(org, "Front office");
    ann = conductor.issue_token("ann@example.com");
    bob = conductor.issue_token("bob@example.com");
    dave = conductor.issue_token("dave@example.com");
    carol = conductor.issue_token("carol@example.com");
  }

  // Takes the full path, since some routes here lie outside the organisation; at supplies the
  // prefix for those inside it.
  HttpReply call(std::string method, std::string path, const std::string& token, std::string body = "") {
    return http_call(conductor.port(), {.method = std::move(method),
                                        .target = std::move(path),
                                        .token = token,
                                        .body = std::move(body),
                                        .content_type = "application/json"});
  }
  // For reads that must succeed. A status other than 200 is recorded as a failure with its path,
  // but the body is still returned and the test goes on, so refusals are checked through call
  // instead.
  json get(const std::string& path, const std::string& token) {
    auto reply = call("GET", path, token);
    EXPECT_EQ(reply.status, 200u) << path << ": " << reply.body;
    return reply.json();
  }
  // With an empty text this is the organisation itself, the target for deleting it.
  std::string at(std::string_view rest) const { return "/api/v1/orgs/" + org + std::string(rest); }
  // The role routes take permission ids while the tests speak in names, so the id is looked up in
  // the catalogue as Ann. An unknown name records a failure and returns an empty id.
  std::string catalogue_id(const std::string& name) {
    for (const auto& p : get(at("/permissions"), ann)) {
      if (p["name"] == name) return p["id"];
    }
    ADD_FAILURE() << "no permission " << name;
    return {};
  }
  // The keys a user holds from all sources together: their own, those of their roles and those
  // that reach them through a group.
  json my_keys(const std::string& token) { return get(at("/me/permissions"), token)["permissions"]; }
  static bool holds(const json& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  }

  TestConductor conductor;
  std::string org, other_org, ann_id, bob_id, dave_id, carol_id, admin_role, device, group, policy, deployment;
  std::string ann, bob, dave, carol;
};

TEST_F(ConsoleModel, RefusesAsTheConductorDoes) {
  const auto role = conductor.role_id(org, "Member");
  const auto owner = conductor.role_id(org, "Owner");
  // Bob's grant serves two rows: granting it again must clash, and deleting it by way of another
  // device must not find it.
  const auto grant = conductor.grant_device(org, device, SubjectType::User, bob_id);
  // Despite its name this is the catalogue id of the sessions.connect permission; the row that
  // sends one permission twice uses it.
  const auto member_id = catalogue_id("sessions.connect");
  // A second membership for Bob, so that deleting his account from this organisation clashes with
  // the other one.
  conductor.add_member(other_org, "bob@example.com");
  struct Row {
    const char* what;
    std::string method;
    std::string path;
    std::string token;
    std::string body;
    unsigned status;
    // When left empty only the status is compared; the initialiser lets rows leave it out.
    std::string error{};  // the answer's error text, when it matters
  };
  // Each row either only reads or is refused, so the rows do not affect each other and can be
  // reordered. They also pin which check comes first: the organisation row gives the right
  // password and is still refused for the missing key. Dave's row shows that the key needed for a
  // device edit depends on the field, since he may rename but not set a policy.
  const std::vector<Row> rows{
      // Who may ask.
      {"no token", "GET", at("/members"), "", "", 401},
      {"unknown organisation", "GET", "/api/v1/orgs/nope/roles", ann, "", 404, "organization not found"},
      {"not a member", "GET", at("/roles"), carol, "", 403},
      {"a plain member reads", "GET", at("/roles"), bob, "", 200},
      {"a plain member reads the catalogue", "GET", at("/permissions"), bob, "", 200},
      {"a plain member creates no role", "POST", at("/roles"), bob, R"({"name":"X","description":null})", 403,
       "missing permission roles.manage"},
      {"no policy", "POST", at("/policies"), bob, R"({"name":"X"})", 403, "missing permission policies.manage"},
      {"no deployment", "POST", at("/deployments"), bob, R"({"name":"X"})", 403,
       "missing permission deployments.manage"},
      {"no group", "POST", at("/user-groups"), bob, R"({"name":"X","description":null})", 403,
       "missing permission groups.manage"},
      {"no member", "POST", at("/members"), bob, R"({"email":"carol@example.com"})", 403,
       "missing permission users.manage"},
      {"no grant", "POST", at("/devices/" + device + "/grants"), bob, R"({"subject_type":"user","subject_id":")" + bob_id + "\"}",
       403, "missing permission devices.manage"},
      {"no account deletion", "DELETE", at("/members/" + bob_id + "/account"), bob, "", 403,
       "missing permission org.manage"},
      {"no sign-in history", "GET", at("/users/" + ann_id + "/auth-audit"), bob, "", 403,
       "missing permission users.manage"},
      {"no audit log", "GET", "/api/v1/admin/audit-log?limit=100", bob, "", 403, "missing permission audit.view"},
      {"the administrator cannot delete the organisation", "DELETE", at(""), ann,
       R"({"current_password":"ann-password"})", 403, "missing permission org.delete"},
      {"a renamer may not set a policy", "PATCH", at("/devices/" + device), dave, R"({"policy_id":null})", 403,
       "missing permission devices.manage"},
      // Which ids exist.
      {"unknown role", "GET", at("/roles/nope/permissions"), ann, "", 404, "role not found"},
      {"unknown role's assignments", "POST", at("/roles/nope/assignments"), ann,
       R"({"subject_type":"user","subject_id":")" + bob_id + "\"}", 404, "role not found"},
      {"unknown assignment", "DELETE", at("/roles/" + role + "/assignments/nope"), ann, "", 404, "assignment not found"},
      {"unknown policy", "PATCH", at("/policies/nope"), ann, R"({"name":"X"})", 404, "policy not found"},
      {"unknown group", "GET", at("/user-groups/nope/members"), ann, "", 404, "user group not found"},
      {"unknown member", "GET", at("/users/nope/permissions"), ann, "", 404, "member not found"},
      {"another organisation's member", "GET", at("/users/" + carol_id + "/permissions"), ann, "", 404},
      {"unknown device", "GET", at("/devices/nope/grants"), ann, "", 404, "device not found"},
      {"unknown grant", "DELETE", at("/devices/" + device + "/grants/nope"), ann, "", 404, "grant not found"},
      {"a grant of another device", "DELETE", at("/devices/nope/grants/" + grant), ann, "", 404},
      {"unknown deployment", "POST", at("/deployments/nope/rotate-token"), ann, "", 404, "deployment not found"},
      {"assign to an unknown user", "POST", at("/roles/" + role + "/assignments"), ann,
       R"({"subject_type":"user","subject_id":"nope"})", 404, "member not found"},
      {"assign to an unknown group", "POST", at("/roles/" + role + "/assignments"), ann,
       R"({"subject_type":"user_group","subject_id":"nope"})", 404, "user group not found"},
      {"add an unknown account", "POST", at("/members"), ann, R"({"email":"nobody@example.com"})", 404,
       "no account with this email"},
      {"device policy unknown", "PATCH", at("/devices/" + device), ann, R"({"policy_id":"nope"})", 404,
       "policy not found"},
      {"deployment assignee unknown", "PATCH", at("/deployments/" + deployment), ann,
       R"({"default_assignee_user_id":"nope"})", 404, "member not found"},
      // Which bodies fit.
      {"not JSON", "POST", at("/roles"), ann, "name=X", 400},
      {"not an object", "POST", at("/roles"), ann, R"(["X"])", 400},
      {"unknown field", "POST", at("/roles"), ann, R"({"name":"X","colour":"red"})", 400, "invalid field colour"},
      {"blank role name", "POST", at("/roles"), ann, R"({"name":"  ","description":null})", 400, "invalid field name"},
      {"blank group name", "POST", at("/user-groups"), ann, R"({"name":"","description":null})", 400,
       "invalid field name"},
      {"description not text", "PATCH", at("/user-groups/" + group), ann, R"({"description":5})", 400,
       "invalid field description"},
      {"permission not in the catalogue", "POST", at("/roles/" + role + "/permissions"), ann,
       R"({"permission_ids":["nope"]})", 400, "unknown permission nope"},
      {"permission twice", "POST", at("/roles/" + role + "/permissions"), ann,
       R"({"permission_ids":[")" + member_id + R"(",")" + member_id + "\"]}", 400},
      {"bad subject type", "POST", at("/roles/" + role + "/assignments"), ann,
       R"({"subject_type":"device","subject_id":")" + bob_id + "\"}", 400, "invalid field subject_type"},
      {"minimum length 3", "PATCH", at("/policies/" + policy), ann, R"({"password_min_length":3})", 400,
       "invalid field password_min_length"},
      {"minimum length 33", "PATCH", at("/policies/" + policy), ann, R"({"password_min_length":33})", 400},
      {"minimum length 8.5", "PATCH", at("/policies/" + policy), ann, R"({"password_min_length":8.5})", 400},
      {"minimum length as text", "PATCH", at("/policies/" + policy), ann, R"({"password_min_length":"8"})", 400},
      {"negative seconds", "PATCH", at("/policies/" + policy), ann, R"({"idle_disconnect_seconds":-1})", 400,
       "invalid field idle_disconnect_seconds"},
      {"fractional seconds", "PATCH", at("/policies/" + policy), ann,
       R"({"ad_hoc_password_rotation_seconds":1.5})", 400},
      {"unknown code mode", "PATCH", at("/policies/" + policy), ann, R"({"code_mode_access":"everyone"})", 400},
      {"switch not a boolean", "PATCH", at("/policies/" + policy), ann, R"({"allow_audio":"yes"})", 400},
      {"policy field unknown", "PATCH", at("/policies/" + policy), ann, R"({"id":"x"})", 400, "invalid field id"},
      {"a 9-character password", "POST", at("/members/create"), ann,
       R"({"email":"new@example.com","display_name":null,"password":"123456789"})", 400},
      {"not an e-mail address", "POST", at("/members"), ann, R"({"email":"ann"})", 400, "invalid field email"},
      {"blank device name", "PATCH", at("/devices/" + device), ann, R"({"display_name":"  "})", 400},
      {"unknown update mode", "PATCH", at("/deployments/" + deployment), ann, R"({"update_mode":"sometimes"})", 400},
      // What clashes.
      {"a built-in role stays", "DELETE", at("/roles/" + owner), ann, "", 409, "cannot delete a system role"},
      {"assigned twice", "POST", at("/roles/" + admin_role + "/assignments"), ann,
       R"({"subject_type":"user","subject_id":")" + ann_id + "\"}", 409},
      {"already a member", "POST", at("/members"), ann, R"({"email":"BOB@example.com"})", 409, "already a member"},
      {"already in the group", "POST", at("/user-groups/" + group + "/members"), ann, R"({"id":")" + dave_id + "\"}",
       409},
      {"granted twice", "POST", at("/devices/" + device + "/grants"), ann,
       R"({"subject_type":"user","subject_id":")" + bob_id + "\"}", 409},
      {"an account of two organisations", "DELETE", at("/members/" + bob_id + "/account"), ann, "", 409},
      {"a taken e-mail", "POST", at("/members/create"), ann,
       R"({"email":"carol@example.com","display_name":null,"password":"1234567890"})", 409},
      {"a demo host has no update", "POST", at("/devices/" + device + "/update-now"), ann, "", 409},
      // A method the path does not take.
      {"roles by PUT", "PUT", at("/roles"), ann, "{}", 405},
  };
  for (const auto& row : rows) {
    // Adds the row's description to each failure below, as all rows share the same lines.
    SCOPED_TRACE(row.what);
    const auto reply = call(row.method, row.path, row.token, row.body);
    EXPECT_EQ(reply.status, row.status) << reply.body;
    // The body is parsed only for rows that name an error text; the others may answer with
    // something else.
    if (!row.error.empty()) {
      EXPECT_EQ(reply.json()["error"], row.error);
    }
  }
  // The org.delete row was refused before its body was read: the organisation is there.
  EXPECT_EQ(get("/api/v1/orgs", ann).size(), 1u);
}

TEST_F(ConsoleModel, BodiesMustSayTheyAreJson) {
  // The body would be accepted as it stands; only its declared type is wrong. Going straight to
  // http_call is needed because call fixes the type to JSON.
  const auto reply = http_call(conductor.port(), {.method = "POST",
                                                  .target = at("/roles"),
                                                  .token = ann,
                                                  .body = R"({"name":"X","description":null})",
                                                  .content_type = "text/plain"});
  EXPECT_EQ(reply.status, 415u);
  EXPECT_EQ(get(at("/roles"), ann).size(), 3u);  // Owner, Member, Administrator
}

TEST_F(ConsoleModel, ARoleGivenOnOnePageShowsOnTheOthers) {
  // A new role with two permissions, attached to the Helpdesk group.
  auto created = call("POST", at("/roles"), ann, R"({"name":" Support ","description":"  "})");
  ASSERT_EQ(created.status, 201u);
  const std::string support = created.json()["id"];
  // The name loses its outer spaces, and a description of nothing but spaces becomes null.
  EXPECT_EQ(created.json()["name"], "Support");
  EXPECT_EQ(created.json()["description"], nullptr);
  EXPECT_EQ(created.json()["is_system"], false);
  // Two plain strings in braces make a JSON array, the form the route expects for permission_ids
  // and the form it lists them in.
  const json ids = {catalogue_id("devices.manage"), catalogue_id("audit.view")};
  ASSERT_EQ(call("POST", at("/roles/" + support + "/permissions"), ann, json{{"permission_ids", ids}}.dump()).status,
            204u);
  // The list must come back in the order it was sent, as arrays compare element by element.
  EXPECT_EQ(get(at("/roles/" + support + "/permissions"), ann), ids);
  // The role already has its permissions but nobody holds it yet, so Dave's keys must not have
  // changed.
  EXPECT_FALSE(holds(my_keys(dave), "devices.manage"));
  auto assigned = call("POST", at("/roles/" + support + "/assignments"), ann,
                       json{{"subject_type", "user_group"}, {"subject_id", group}}.dump());
  ASSERT_EQ(assigned.status, 201u);
  const std::string assignment = assigned.json()["id"];

  // Dave, in the group, now holds them: on his own keys, the members page and the groups page.
  EXPECT_TRUE(holds(my_keys(dave), "devices.manage"));
  EXPECT_TRUE(holds(my_keys(dave), "devices.rename"));  // his own key stays
  // The administrator's view of Dave has to agree with what Dave sees about himself.
  const auto effective = get(at("/users/" + dave_id + "/permissions"), ann);
  EXPECT_TRUE(holds(effective, "audit.view"));
  const auto roles_of_dave = get(at("/users/" + dave_id + "/role-assignments"), ann);
  // One entry, since his own devices.rename key is not a role. It is marked as inherited and names
  // the group it came through.
  ASSERT_EQ(roles_of_dave.size(), 1u);
  EXPECT_EQ(roles_of_dave[0]["role_name"], "Support");
  EXPECT_EQ(roles_of_dave[0]["via"], "group");
  EXPECT_EQ(roles_of_dave[0]["via_group_name"], "Helpdesk");
  // The same assignment seen from the group and then from the role. Both must show the id that the
  // creating request returned.
  EXPECT_EQ(get(at("/user-groups/" + group + "/role-assignments"), ann),
            (json::array({{{"id", assignment}, {"role_id", support}}})));
  EXPECT_EQ(get(at("/roles/" + support + "/assignments"), ann),
            (json::array({{{"id", assignment}, {"subject_type", "user_group"}, {"subject_id", group}}})));
  // ... and may do what it allows.
  EXPECT_EQ(call("POST", at("/devices/" + device + "/grants"), dave,
                 json{{"subject_type", "user"}, {"subject_id", dave_id}}.dump())
                .status,
            201u);
  // This route is outside the organisation's path, yet the key gained through the group opens it
  // too.
  EXPECT_EQ(call("GET", "/api/v1/admin/audit-log?limit=5", dave).status, 200u);

  // A direct assignment of the same role shows beside the inherited one.
  ASSERT_EQ(call("POST", at("/roles/" + support + "/assignments"), ann,
                 json{{"subject_type", "user"}, {"subject_id", dave_id}}.dump())
                .status,
            201u);
  const auto both = get(at("/users/" + dave_id + "/role-assignments"), ann);
  // The role is listed once for each way it reaches Dave, not merged: the inherited entry first,
  // the direct one second.
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1]["via"], "direct");
  EXPECT_EQ(both[1]["via_group_name"], nullptr);

  // Out of the group and without the direct assignment, the keys are gone again.
  ASSERT_EQ(call("DELETE", at("/user-groups/" + group + "/members/" + dave_id), ann).status, 204u);
  // The assignment id comes from the list just read, where index 1 is the direct one. Both this
  // and the group membership have to go, since either alone would still give Dave the keys.
  ASSERT_EQ(call("DELETE", at("/roles/" + support + "/assignments/" + both[1]["assignment_id"].get<std::string>()), ann)
                .status,
            204u);
  EXPECT_FALSE(holds(my_keys(dave), "devices.manage"));
  // Bob has no grant on this device yet, so a clash is ruled out and the missing key is the reason
  // for the refusal.
  EXPECT_EQ(call("POST", at("/devices/" + device + "/grants"), dave,
                 json{{"subject_type", "user"}, {"subject_id", bob_id}}.dump())
                .status,
            403u);
  EXPECT_EQ(get(at("/users/" + dave_id + "/role-assignments"), ann), json::array());
}

TEST_F(ConsoleModel, WhatIsRemovedTakesWhatNamedIt) {
  // The test first ties things together: the role is held by the group and by Bob, the device is
  // granted to the group and to Dave, and the policy is used by device and deployment. Each
  // removal below must then clear just its own links.
  const auto support = conductor.add_role(org, {.name = "Support", .permissions = {"devices.manage"}});
  conductor.assign_role(org, support, SubjectType::UserGroup, group);
  conductor.assign_role(org, support, SubjectType::User, bob_id);
  conductor.grant_device(org, device, SubjectType::UserGroup, group);
  conductor.grant_device(org, device, SubjectType::User, dave_id);
  // Bob now has the role twice over, directly and through the group, and removing him has to undo
  // both.
  ASSERT_EQ(call("POST", at("/user-groups/" + group + "/members"), ann, json{{"id", bob_id}}.dump()).status, 201u);
  ASSERT_EQ(call("PATCH", at("/devices/" + device), ann, json{{"policy_id", policy}}.dump()).status, 200u);
  ASSERT_EQ(call("PATCH", at("/deployments/" + deployment), ann,
                 json{{"policy_id", policy}, {"default_assignee_user_id", bob_id}}.dump())
                .status,
            200u);

  // A device grant to a group reaches its members, beside their own.
  const auto dave_devices = get(at("/members/" + dave_id + "/devices"), ann);
  // Two grants on the same device: the one through the group first, then Dave's own.
  ASSERT_EQ(dave_devices.size(), 2u);
  EXPECT_EQ(dave_devices[0]["via_group_name"], "Helpdesk");
  EXPECT_EQ(dave_devices[1]["subject_type"], "user");
  EXPECT_EQ(get(at("/user-groups/" + group + "/devices"), ann).size(), 1u);

  // Removing Bob takes his group place, his own assignment and the deployment's assignee.
  ASSERT_EQ(call("DELETE", at("/members/" + bob_id), ann).status, 204u);
  // Dave is the one left in the group.
  EXPECT_EQ(get(at("/user-groups/" + group + "/members"), ann).size(), 1u);
  // Of the two assignments only the group's is left; Bob's direct one went with him.
  EXPECT_EQ(get(at("/roles/" + support + "/assignments"), ann).size(), 1u);
  EXPECT_EQ(get(at("/deployments"), ann)[0]["default_assignee_user_id"], nullptr);
  // The answer is 403 and not 401: Bob's account and token live on, only his membership is gone.
  EXPECT_EQ(call("GET", at("/roles"), bob).status, 403u);

  // Deleting the group takes its assignment and its grant; Dave keeps his own grant.
  ASSERT_EQ(call("DELETE", at("/user-groups/" + group), ann).status, 204u);
  // The group's assignment was the last one, so the role itself remains but nobody holds it.
  EXPECT_EQ(get(at("/roles/" + support + "/assignments"), ann), json::array());
  const auto grants = get(at("/devices/" + device + "/grants"), ann);
  // The group's grant is gone and Dave's own survives, though both were for the same device.
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0]["subject_id"], dave_id);

  // Deleting the policy leaves the device and the deployment without one.
  ASSERT_EQ(call("DELETE", at("/policies/" + policy), ann).status, 204u);
  EXPECT_EQ(get(at("/devices"), ann)[0]["policy_id"], nullptr);
  EXPECT_EQ(get(at("/deployments"), ann)[0]["policy_id"], nullptr);

  // Deleting a role takes its assignments.
  conductor.assign_role(org, support, SubjectType::User, dave_id);
  // The role was assigned to Dave again just before, because by this point it had no assignments
  // left whose removal could be seen.
  ASSERT_EQ(call("DELETE", at("/roles/" + support), ann).status, 204u);
  EXPECT_EQ(get(at("/users/" + dave_id + "/role-assignments"), ann), json::array());
}

TEST_F(ConsoleModel, PolicyEditsAreCheckedWholeAndKeepOneDefault) {
  // Kept as a snapshot to compare with later. Only allow_audio was given when the policy was
  // seeded; the minimum length of 8 and the null come from defaults.
  const auto before = get(at("/policies"), ann)[0];
  EXPECT_EQ(before["name"], "Standard");
  EXPECT_EQ(before["allow_audio"], false);
  EXPECT_EQ(before["password_min_length"], 8);
  EXPECT_EQ(before["blackout_window_classes"], nullptr);

  // One bad field refuses the whole edit.
  ASSERT_EQ(call("PATCH", at("/policies/" + policy), ann, R"({"allow_audio":true,"password_min_length":40})").status,
            400u);
  // allow_audio was valid on its own and still must not have been applied, nor may the time of the
  // last change have moved.
  EXPECT_EQ(get(at("/policies"), ann)[0], before);

  // 32 is the highest length accepted, as the refusal table turns down 33, and zero seconds is
  // valid where -1 is not. The \n sits in a raw string, so it reaches the server as a JSON escape
  // and comes back as a real line break.
  const auto edited = call("PATCH", at("/policies/" + policy), ann,
                           R"({"password_min_length":32,"idle_disconnect_seconds":0,"is_default":true,)"
                           R"("blackout_title_patterns":"Bank\nMail","code_mode_access":"disabled"})");
  ASSERT_EQ(edited.status, 200u) << edited.body;
  EXPECT_EQ(edited.json()["password_min_length"], 32);
  EXPECT_EQ(edited.json()["blackout_title_patterns"], "Bank\nMail");
  EXPECT_EQ(edited.json()["allow_audio"], false);  // untouched
  // The times are compared as text. Equal is allowed because seeding and edit can fall within the
  // same instant.
  EXPECT_GE(edited.json()["updated_at"].get<std::string>(), before["updated_at"].get<std::string>());

  // A second default takes the mark from the first.
  const auto created = call("POST", at("/policies"), ann, R"({"name":"Strict"})");
  ASSERT_EQ(created.status, 201u);
  // A policy made from a name alone takes its other fields from defaults, and it does not become
  // the default policy by itself.
  EXPECT_EQ(created.json()["show_remote_cursor"], true);
  EXPECT_EQ(created.json()["is_default"], false);
  const std::string strict = created.json()["id"];
  ASSERT_EQ(call("PATCH", at("/policies/" + strict), ann, R"({"is_default":true})").status, 200u);
  const auto list = get(at("/policies"), ann);
  // The first policy was not named in this request. Its mark goes because the second one took it,
  // so at most one of the two is the default.
  EXPECT_EQ(list[0]["is_default"], false);
  EXPECT_EQ(list[1]["is_default"], true);
}

TEST_F(ConsoleModel, DeviceSettingsAndTheirPolicyReachTheSession) {
  // A renamer may rename, and nothing else.
  const auto renamed = call("PATCH", at("/devices/" + device), dave, R"({"display_name":" Front desk "})");
  ASSERT_EQ(renamed.status, 200u);
  // Trimmed like the other names. Dave's single key is enough for this, while Bob's Member role is
  // not.
  EXPECT_EQ(renamed.json()["display_name"], "Front desk");
  EXPECT_EQ(call("PATCH", at("/devices/" + device), bob, R"({"display_name":"X"})").status, 403u);

  // Without a policy the session carries none; with one, its seven switches.
  EXPECT_EQ(call("POST", at("/devices/" + device + "/session"), ann).json()["effective_policy"], nullptr);
  // Sets two fields in one edit; both are cleared together further down.
  const auto set = call("PATCH", at("/devices/" + device), ann,
                        json{{"policy_id", policy}, {"update_mode_override", "manual"}}.dump());
  ASSERT_EQ(set.status, 200u);
  EXPECT_EQ(set.json()["policy_id"], policy);
  EXPECT_EQ(set.json()["update_mode_override"], "manual");
  // A new session has to be opened to see the policy, as the one opened before it was answered
  // without any.
  const auto session = call("POST", at("/devices/" + device + "/session"), ann).json();
  EXPECT_EQ(session["effective_policy"]["allow_audio"], false);
  // The seeded policy never named this switch, so the session carries the policy's defaults as
  // well as what was set by hand.
  EXPECT_EQ(session["effective_policy"]["show_remote_cursor"], true);
  // Exactly seven entries: the session gets the switches and not the rest of the policy, such as
  // its name or password length.
  EXPECT_EQ(session["effective_policy"].size(), 7u);

  // Null clears both; the device's sessions list the ones just opened.
  const auto cleared =
      call("PATCH", at("/devices/" + device), ann, R"({"policy_id":null,"update_mode_override":null})").json();
  EXPECT_EQ(cleared["policy_id"], nullptr);
  EXPECT_EQ(cleared["update_mode_override"], nullptr);
  // One session was opened before the policy was set and one after it.
  EXPECT_EQ(get(at("/devices/" + device + "/sessions?limit=50"), ann).size(), 2u);
}

TEST_F(ConsoleModel, DeploymentsHandOutTokensAndInstallers) {
  const auto created = call("POST", at("/deployments"), ann, R"({"name":"Branch office"})");
  ASSERT_EQ(created.status, 201u);
  const std::string id = created.json()["id"];
  // A new deployment has neither a token nor a share link, and so there is no installer to fetch
  // yet: that request is a conflict, not an unknown deployment.
  EXPECT_EQ(created.json()["has_install_token"], false);
  EXPECT_EQ(created.json()["bundle_share_slug"], nullptr);
  EXPECT_EQ(call("GET", at("/deployments/" + id + "/installer-bundle?platform=windows"), ann).status, 409u);

  // The first save issues the token and says it once; later saves do not.
  const json edit{{"name", "Branch office"},     {"logo_url", nullptr}, {"default_assignee_user_id", nullptr},
                  {"default_device_group_id", nullptr}, {"policy_id", policy}, {"update_mode", "manual"}};
  // The reply is kept whole because the token appears in it just this once, and the rotated one is
  // compared with it later.
  const auto first = call("PATCH", at("/deployments/" + id), ann, edit.dump()).json();
  ASSERT_TRUE(first.contains("install_token"));
  EXPECT_EQ(first["has_install_token"], true);
  EXPECT_NE(first["bundle_share_slug"], nullptr);
  // Sends the very same edit again, so the only difference is that the token already exists.
  EXPECT_FALSE(call("PATCH", at("/deployments/" + id), ann, edit.dump()).json().contains("install_token"));
  // Unlike null, which the edit above sends for this field, an id has to name a group that exists.
  EXPECT_EQ(call("PATCH", at("/deployments/" + id), ann, R"({"default_device_group_id":"g"})").status, 404u);

  const auto rotated = call("POST", at("/deployments/" + id + "/rotate-token"), ann).json();
  const std::string token = rotated["install_token"];
  // Rotation must give a new token and not repeat the one handed out before.
  EXPECT_NE(token, first["install_token"]);

  // Any member may fetch the installer: a real ZIP holding the configuration it binds with.
  const auto bundle = call("GET", at("/deployments/" + id + "/installer-bundle?platform=windows"), bob);
  ASSERT_EQ(bundle.status, 200u);
  EXPECT_EQ(bundle.header("content-type"), "application/zip");
  // The file name is built from the platform and the deployment's name: "Branch office" becomes
  // branch-office.
  EXPECT_EQ(bundle.header("content-disposition"), "attachment; filename=\"kestrova-host-windows-branch-office.zip\"");
  const auto files = read_zip(bundle.body);
  // Has to be an ASSERT, since at() on the next line throws when the entry is missing.
  ASSERT_TRUE(files.contains("kestrova.config.json"));
  const auto config = json::parse(files.at("kestrova.config.json"));
  // The configuration must point back at this very double, whose address is asked for at run time
  // and not written down here.
  EXPECT_EQ(config["rurevarav_url"], conductor.base_url());
  EXPECT_EQ(config["organization_id"], org);
  // The installer carries the rotated token and not the first one, so it is built from the
  // deployment's present state.
  EXPECT_EQ(config["install_token"], token);
  EXPECT_EQ(call("GET", at("/deployments/" + id + "/installer-bundle?platform=macos"), ann).status, 400u);

  ASSERT_EQ(call("DELETE", at("/deployments/" + id), ann).status, 204u);
  // The deployment seeded in SetUp is the one left.
  EXPECT_EQ(get(at("/deployments"), ann).size(), 1u);
}

TEST_F(ConsoleModel, MembersComeAndGoWithTheirAccounts) {
  // The password has ten characters, one more than the length the refusal table turns down. E-mail
  // and name are padded with spaces, and the e-mail has capitals, to check that they are tidied.
  const auto created = call("POST", at("/members/create"), ann,
                            R"({"email":" Eve@Example.com ","display_name":" Eve ","password":"1234567890"})");
  ASSERT_EQ(created.status, 201u) << created.body;
  const std::string eve = created.json()["user_id"];
  EXPECT_EQ(created.json()["email"], "eve@example.com");
  EXPECT_EQ(created.json()["display_name"], "Eve");
  // The account was made inside this organisation and belongs to no other, which is why it may be
  // deleted from here later on.
  EXPECT_EQ(created.json()["org_count"], 1);
  // The new account signs in with the temporary password.
  const auto login = http_call(conductor.port(), {.method = "POST",
                                                  .target = "/auth/login",
                                                  .body = R"({"email":"eve@example.com","password":"1234567890"})"});
  ASSERT_EQ(login.status, 200u);
  const std::string eve_token = login.json()["token"];
  // Ann, Bob, Dave and Eve; Ann counts once although SetUp named her twice.
  EXPECT_EQ(get(at("/members"), ann).size(), 4u);

  // Its sign-ins are its history; deleting the account ends its token and its sign-in.
  const auto history = get(at("/users/" + eve + "/auth-audit?limit=50"), ann);
  // One entry for the one sign-in made above; creating the account does not count as one.
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["event"], "login_ok");
  EXPECT_EQ(history[0]["email_normalised"], "eve@example.com");
  ASSERT_EQ(call("DELETE", at("/members/" + eve + "/account"), ann).status, 204u);
  // The token was obtained before the deletion, so this shows that an open session ends with the
  // account and not only later sign-ins.
  EXPECT_FALSE(conductor.token_valid(eve_token));
  EXPECT_EQ(http_call(conductor.port(), {.method = "POST",
                                         .target = "/auth/login",
                                         .body = R"({"email":"eve@example.com","password":"1234567890"})"})
                .status,
            401u);

  // Carol joins as an existing account; she then belongs to two organisations.
  const auto added = call("POST", at("/members"), ann, R"({"email":"carol@example.com"})");
  ASSERT_EQ(added.status, 201u);
  // Her own organisation and this one. With the membership in place, the token issued in SetUp now
  // opens a route that refused her before.
  EXPECT_EQ(added.json()["org_count"], 2);
  EXPECT_EQ(call("GET", at("/roles"), carol).status, 200u);
}

TEST_F(ConsoleModel, SeededSignInsReadAsThoseMadeAtTheRoute) {
  // The address is given in mixed case on purpose; the entry must still be matched to Bob and
  // stored in lower case.
  conductor.record_sign_in("Bob@Example.com", "login_fail", false);
  const auto history = get(at("/users/" + bob_id + "/auth-audit?limit=50"), ann);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["event"], "login_fail");
  EXPECT_EQ(history[0]["ok"], false);
  EXPECT_EQ(history[0]["email_normalised"], "bob@example.com");
  // The same entry seen through the audit log, where the address has been resolved to Bob's user
  // id.
  const auto log = get("/api/v1/admin/audit-log?kind=auth", ann);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["user_id"], bob_id);
  EXPECT_EQ(log[0]["auth_event"], "login_fail");
  // An address without an account is rejected with an exception, so a mistyped address in a test's
  // setup shows up at once.
  EXPECT_THROW(conductor.record_sign_in("nobody@example.com", "login_ok", true), std::invalid_argument);
}

TEST_F(ConsoleModel, DeletingTheOrganisationNeedsThePassword) {
  const auto owner_id = conductor.role_id(org, "Owner");
  // The administrator's keys leave out org.delete, so Ann needs the Owner role before the password
  // check can be reached at all.
  conductor.assign_role(org, owner_id, SubjectType::User, ann_id);
  const auto wrong = call("DELETE", at(""), ann, R"({"current_password":"guess"})");
  EXPECT_EQ(wrong.status, 403u);
  // A missing key would be 403 as well; the text shows that it was the password this time.
  EXPECT_EQ(wrong.json()["error"], "current password is incorrect");
  EXPECT_EQ(get("/api/v1/orgs", ann).size(), 1u);
  ASSERT_EQ(call("DELETE", at(""), ann, R"({"current_password":"ann-password"})").status, 204u);
  EXPECT_EQ(get("/api/v1/orgs", ann), json::array());
  // With the organisation gone the answer is 404 and not the 403 of a caller who is no longer a
  // member.
  EXPECT_EQ(call("GET", at("/roles"), ann).status, 404u);
}

TEST_F(ConsoleModel, AuditLogFiltersAndExports) {
  // A failed and a good sign-in, then a session.
  http_call(conductor.port(), {.method = "POST", .target = "/auth/login",
                               .body = R"({"email":"bob@example.com","password":"wrong"})"});
  http_call(conductor.port(), {.method = "POST", .target = "/auth/login",
                               .body = R"({"email":"bob@example.com","password":"bob-password"})"});
  // Bob's token comes from SetUp and was issued directly. Such tokens leave no sign-in entry, or
  // the count below would be higher.
  ASSERT_EQ(call("POST", at("/devices/" + device + "/session"), bob).status, 200u);
  // Carol's sign-in belongs to her organisation, which Ann may not read.
  http_call(conductor.port(), {.method = "POST", .target = "/auth/login",
                               .body = R"({"email":"carol@example.com","password":"carol-password"})"});

  const auto all = get("/api/v1/admin/audit-log?limit=100", ann);
  // Bob's failed sign-in, his good one and his session. Carol's sign-in happened too but must not
  // appear.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["kind"], "session_started");  // newest first
  EXPECT_EQ(all[0]["device_display_name"], "Demo host");
  EXPECT_EQ(all[0]["organization_name"], "Ann's");
  EXPECT_EQ(all[1]["auth_event"], "login_ok");
  EXPECT_EQ(all[2]["auth_event"], "login_fail");
  EXPECT_EQ(all[2]["ok"], false);

  // rows is the number of entries expected and is looked at only when the status is 200.
  struct Row {
    const char* what;
    std::string query;
    unsigned status;
    std::size_t rows;
  };
  // The counts follow from the three entries above: one session and two sign-ins, all Bob's, so
  // his filter gives 3 and Ann's 0. An organisation she may not read gives an empty list and not a
  // refusal. Escapes work in either case, %3A and %3a, while %3G is no hex number and is refused.
  // February 30 is well formed but no real date. Limits of 0 and 501 are refused and not clamped.
  const std::vector<Row> rows{
      {"sessions only", "kind=session&limit=100", 200, 1},
      {"sign-ins only", "kind=auth&limit=100", 200, 2},
      {"one row", "limit=1", 200, 1},
      {"from the future", "since=2999-01-01T00:00:00.000Z&limit=100", 200, 0},
      {"until the past", "until=2000-01-01T00:00:00.000Z&limit=100", 200, 0},
      {"a wide window", "since=2000-01-01T00:00:00.000Z&until=2999-01-01T00:00:00Z&limit=100", 200, 3},
      // As a page's URLSearchParams writes it.
      {"a wide window, form-encoded", "since=2000-01-01T00%3A00%3A00.000Z&until=2999-01-01T00%3a00%3A00.000Z&limit=100", 200, 3},
      {"a future window, form-encoded", "since=2999-01-01T00%3A00%3A00.000Z&limit=100", 200, 0},
      {"a broken escape", "since=2000-01-01T00%3G00%3A00.000Z", 400, 0},
      {"Bob's", "user_id=" + bob_id + "&limit=100", 200, 3},
      {"Ann's", "user_id=" + ann_id + "&limit=100", 200, 0},
      {"this organisation", "org_id=" + org + "&limit=100", 200, 3},
      {"an organisation Ann may not read", "org_id=" + other_org + "&limit=100", 200, 0},
      {"an unreadable date", "since=yesterday&limit=100", 400, 0},
      {"an impossible date", "since=2026-02-30T00:00:00.000Z", 400, 0},
      {"an unknown kind", "kind=all", 400, 0},
      {"limit 0", "limit=0", 400, 0},
      {"limit 501", "limit=501", 400, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto reply = call("GET", "/api/v1/admin/audit-log?" + row.query, ann);
    EXPECT_EQ(reply.status, row.status) << reply.body;
    // A refused query has no list of entries to count.
    if (reply.status == 200) {
      EXPECT_EQ(reply.json().size(), row.rows);
    }
  }

  // The export holds the same selection, one line per entry under a header.
  const auto csv = call("GET", "/api/v1/admin/audit-log.csv?kind=auth&limit=100", ann);
  ASSERT_EQ(csv.status, 200u);
  EXPECT_EQ(csv.header("content-type"), "text/csv; charset=utf-8");
  EXPECT_TRUE(csv.body.starts_with("recorded_at,kind,auth_event,ok,")) << csv.body;
  // Three line ends: the header and the two sign-ins. The session entry is left out by the kind
  // filter.
  EXPECT_EQ(std::count(csv.body.begin(), csv.body.end(), '\n'), 3);
  // Looks for the failed sign-in by its neighbouring columns, in the order the header gives: kind,
  // auth_event, ok.
  EXPECT_NE(csv.body.find(",auth,login_fail,false,"), std::string::npos) << csv.body;
  // The export asks for the same audit.view key as the list, so it is no way round it for a plain
  // member.
  EXPECT_EQ(call("GET", "/api/v1/admin/audit-log.csv", bob).status, 403u);
}

}  // namespace
}  // namespace kestrova::test_conductor
