// Device groups and support requests through the double: what one route changes the
// others show, and bodies that do not fit are refused.

#include "http_call.hpp"
#include "kestrova/test_conductor/test_conductor.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace kestrova::test_conductor {
namespace {

using nlohmann::json;

// Arranges devices into ordered groups and moves support requests through their states over HTTP,
// then reads the result back through other routes. SetUp gives Ann the managing keys, Dave a
// single unrelated key and Carol an organisation of her own, so each refusal has a fitting caller.
// call puts the organisation's path in front of each target; new_group and places build on it.
// Steps within a test depend on the order before them, since positions and states carry on.
class ArrangementRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    conductor.add_user("ann@example.com", "ann-password");
    conductor.add_user("dave@example.com", "dave-password");
    conductor.add_user("carol@example.com", "carol-password");
    org = conductor.add_org("ann@example.com", "Ann's", {"groups.manage", "deployments.manage"});
    conductor.add_member(org, "dave@example.com", {"devices.rename"});
    // Carol needs an account and a valid token but no place in the organisation under test; her
    // own organisation's id is not kept.
    conductor.add_org("carol@example.com", "Carol's");
    first = conductor.add_device(org, {.display_name = "Reception", .public_id = "111111111"});
    second = conductor.add_device(org, {.display_name = "Office", .public_id = "222222222"});
    ann = conductor.issue_token("ann@example.com");
    dave = conductor.issue_token("dave@example.com");
    carol = conductor.issue_token("carol@example.com");
  }

  // The path is relative to the organisation, so a test passes "/devices" and not the full route.
  HttpReply call(std::string method, std::string path, const std::string& token, std::string body = "") {
    return http_call(conductor.port(), {.method = std::move(method),
                                        .target = "/api/v1/orgs/" + org + path,
                                        .token = token,
                                        .body = std::move(body),
                                        .content_type = "application/json"});
  }
  // Uses EXPECT, as ASSERT cannot be used in a function that returns a value. A reply without an
  // id gives an empty string, and the caller goes on with that.
  std::string new_group(const std::string& name) {
    auto reply = call("POST", "/device-groups", ann, json{{"name", name}}.dump());
    EXPECT_EQ(reply.status, 201u) << reply.body;
    return reply.json().value("id", "");
  }
  // Each device's {group: position}.
  std::map<std::string, std::map<std::string, int>> places() {
    std::map<std::string, std::map<std::string, int>> out;
    for (const auto& d : call("GET", "/devices", ann).json()) {
      // Indexing creates the entry, so a device in no group still appears, with an empty map.
      auto& mine = out[d["id"]];
      for (const auto& m : d["group_memberships"]) mine[m["group_id"]] = m["sort_position"];
    }
    return out;
  }

  TestConductor conductor;
  std::string org, first, second, ann, dave, carol;
};

TEST_F(ArrangementRoutes, DeviceGroupsHoldDevicesInTheirOrder) {
  EXPECT_EQ(call("POST", "/device-groups", dave, R"({"name":"Mine"})").status, 403u);
  EXPECT_EQ(call("POST", "/device-groups", ann, R"({"name":" "})").status, 400u);
  EXPECT_EQ(call("POST", "/device-groups", ann, R"({"name":"X","colour":"red"})").status, 400u);
  const auto front = new_group(" Front desk ");
  const auto back = new_group("Back office");
  // Dave may read the groups although he may not create one. The comparison covers whole objects:
  // trimmed names, in order of creation, and no further fields.
  EXPECT_EQ(call("GET", "/device-groups", dave).json(),
            (json::array({{{"id", front}, {"name", "Front desk"}}, {{"id", back}, {"name", "Back office"}}})));

  const auto add = [&](const std::string& group, const std::string& device, const std::string& token) {
    return call("POST", "/device-groups/" + group + "/members", token, json{{"id", device}}.dump()).status;
  };
  EXPECT_EQ(add(front, first, ann), 204u);
  EXPECT_EQ(add(front, second, ann), 204u);
  EXPECT_EQ(add(back, first, ann), 204u);
  EXPECT_EQ(add(front, first, ann), 409u);
  EXPECT_EQ(add(front, "nope", ann), 404u);
  EXPECT_EQ(add("nope", first, ann), 404u);
  EXPECT_EQ(add(back, second, dave), 403u);
  // Positions count from zero within each group, in order of adding. The first device is 0 in both
  // groups, and the second is 1 in the front group.
  EXPECT_EQ(places()[first], (std::map<std::string, int>{{front, 0}, {back, 0}}));
  EXPECT_EQ(places()[second], (std::map<std::string, int>{{front, 1}}));

  const auto reorder = [&](const std::string& path, const char* key, const json& ids) {
    return call("PUT", path, ann, json{{key, ids}}.dump()).status;
  };
  const auto order = "/device-groups/" + front + "/order";
  // An order has to name each member of the group exactly once. With two members, a list that
  // leaves one out, repeats one or names an unknown device is refused.
  EXPECT_EQ(reorder(order, "ordered_device_ids", {second}), 400u);
  EXPECT_EQ(reorder(order, "ordered_device_ids", {second, first, first}), 400u);
  EXPECT_EQ(reorder(order, "ordered_device_ids", {second, "nope"}), 400u);
  // The refused orders must not have been applied in part, so the second device is still at
  // position 1.
  EXPECT_EQ(places()[second][front], 1);
  EXPECT_EQ(reorder(order, "ordered_device_ids", {second, first}), 204u);
  EXPECT_EQ(places()[second][front], 0);
  EXPECT_EQ(places()[first][front], 1);

  // The groups themselves follow the same rule: a list with one of the two is refused, the full
  // list is taken.
  EXPECT_EQ(reorder("/device-groups/order", "ordered_group_ids", {back}), 400u);
  EXPECT_EQ(reorder("/device-groups/order", "ordered_group_ids", {back, front}), 204u);
  const auto listed = call("GET", "/device-groups", ann).json();
  EXPECT_EQ(listed[0]["id"], back);
  EXPECT_EQ(listed[1]["id"], front);

  EXPECT_EQ(call("DELETE", "/device-groups/" + front + "/members/" + first, ann).status, 204u);
  EXPECT_EQ(call("DELETE", "/device-groups/" + front + "/members/" + first, ann).status, 404u);
  // Leaving the front group does not touch the device's place in the other one.
  EXPECT_EQ(places()[first], (std::map<std::string, int>{{back, 0}}));

  // A deployment may now name a group as its devices' default.
  auto deployment = call("POST", "/deployments", ann, R"({"name":"Office"})").json();
  const auto path = "/deployments/" + deployment["id"].get<std::string>();
  EXPECT_EQ(call("PATCH", path, ann, json{{"default_device_group_id", "nope"}}.dump()).status, 404u);
  EXPECT_EQ(call("PATCH", path, ann, json{{"default_device_group_id", back}}.dump()).status, 200u);
}

TEST_F(ArrangementRoutes, SupportRequestsAreAcknowledgedThenResolved) {
  const auto older = conductor.add_support_request(org, first, "My screen froze");
  const auto newer = conductor.add_support_request(org, second);
  // No token is 401, while a valid token from outside the organisation is 403.
  EXPECT_EQ(call("GET", "/support-requests", "").status, 401u);
  EXPECT_EQ(call("GET", "/support-requests", carol).status, 403u);
  auto listed = call("GET", "/support-requests", dave).json();
  ASSERT_EQ(listed.size(), 2u);
  // The newest request comes first, so the older one is at index 1 in each list of this test.
  EXPECT_EQ(listed[0]["id"], newer);
  // A request nobody has acted on has equal times. Their values cannot be known beforehand, so
  // they are erased before the rest is compared as a whole.
  EXPECT_EQ(listed[1]["created_at"], listed[1]["updated_at"]);
  listed[1].erase("created_at");
  listed[1].erase("updated_at");
  EXPECT_EQ(listed[1], (json{{"id", older},
                             {"device_id", first},
                             {"device_name", "Reception"},
                             {"device_public_id", "111111111"},
                             {"message", "My screen froze"},
                             {"status", "pending"}}));
  EXPECT_EQ(listed[0]["message"], nullptr);

  // Dave takes the steps; his only key is devices.rename, so handling requests needs no managing
  // key.
  const auto step = [&](const std::string& id, const char* what) {
    return call("POST", "/support-requests/" + id + "/" + what, dave).status;
  };
  // The states go pending, acknowledged, resolved. Skipping a step or repeating one is a conflict,
  // and the other request stays pending throughout.
  EXPECT_EQ(step(older, "resolve"), 409u);
  EXPECT_EQ(step(older, "acknowledge"), 200u);
  EXPECT_EQ(step(older, "acknowledge"), 409u);
  EXPECT_EQ(call("GET", "/support-requests", ann).json()[1]["status"], "acknowledged");
  EXPECT_EQ(step(older, "resolve"), 200u);
  EXPECT_EQ(step(older, "resolve"), 409u);
  EXPECT_EQ(step("nope", "acknowledge"), 404u);
  const auto after = call("GET", "/support-requests", ann).json();
  EXPECT_EQ(after[1]["status"], "resolved");
  EXPECT_EQ(after[0]["status"], "pending");
}

}  // namespace
}  // namespace kestrova::test_conductor
