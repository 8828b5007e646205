// An organisation's deployments: how new hosts install and bind themselves, their install
// tokens, public share links and installer bundles.

#include "conductor_state.hpp"
#include "named_record.hpp"
#include "route_table.hpp"
#include "zip_archive.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace kestrova::test_conductor {

namespace {

// These handlers keep an organisation's deployments as records inside the conductor's state and
// answer with a JSON view that reports whether an install token exists but not its value. Each
// handler first resolves the caller or the named record, and a refusal from that step is returned
// unchanged. Creating makes a record with just an id and a name; the first save or a token
// rotation gives it a token and a share slug. The share-link and bundle handlers need that token
// and answer 409 without it. The token's text leaves through the answer that created it and
// through the configuration inside the installer bundle.
ojson deployment_view(const Deployment& d) {
  return ojson{{"id", d.id},
               {"name", d.name},
               {"logo_url", optional_text(d.logo_url)},
               {"default_device_group_id", optional_text(d.default_device_group_id)},
               {"default_assignee_user_id", optional_text(d.default_assignee_user_id)},
               {"policy_id", optional_text(d.policy_id)},
               {"update_mode", d.update_mode},
               {"updated_at", rfc3339(d.updated_at)},
               {"has_install_token", d.install_token.has_value()},
               {"bundle_share_slug", optional_text(d.bundle_share_slug)}};
}

// A fresh install token; the first one also opens the public share link.
std::string rotate_token(ConductorState& s, Deployment& d) {
  // Overwrites the old token, so a deployment holds one token at a time.
  d.install_token = s.new_secret("kr-install-");
  // An existing slug is kept, so rotating the token leaves a share link already handed out
  // unchanged; rotate_share_link is what replaces it.
  if (!d.bundle_share_slug) d.bundle_share_slug = s.new_secret("");
  d.updated_at = Clock::now();
  // Returned separately because deployment_view shows only has_install_token; a caller that wants
  // to reveal the token must add it to the answer itself.
  return *d.install_token;
}

Answer list_deployments(ConductorState& s, const RouteContext& c) {
  auto caller = org_caller(s, c.request, c.param("org"));
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  ojson out = ojson::array();
  for (const auto& d : std::get<Caller>(caller).org->deployments) out.push_back(deployment_view(d));
  return json_answer(200, out);
}

Answer create_deployment(ConductorState& s, const RouteContext& c) {
  auto caller = org_caller(s, c.request, c.param("org"), "deployments.manage");
  if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
  auto parsed = object_body(c.request, {"name"});
  if (auto* refused = std::get_if<Answer>(&parsed)) return *refused;
  const auto& body = std::get<ojson>(parsed);
  // The name is tested after trimming, so a name of blanks alone is refused just like a missing
  // one.
  if (!body.contains("name") || !body["name"].is_string() || trim(body["name"].get<std::string>()).empty()) {
    return error_answer(400, "invalid field name");
  }
  auto& deployments = std::get<Caller>(caller).org->deployments;
  // Only the id and name are set. No token is made here, so installer_bundle answers 409 until
  // update_deployment or rotate_install_token has run.
  deployments.push_back(Deployment{.id = s.new_uuid(), .name = trim(body["name"].get<std::string>())});
  return json_answer(201, deployment_view(deployments.back()));
}

// Yields either the organisation and record pointers or the refusal to send back. Handlers that
// change the record pass "deployments.manage"; installer_bundle leaves the permission empty.
std::variant<Named<Deployment>, Answer> named_deployment(ConductorState& s, const RouteContext& c,
                                                         std::string_view permission = {}) {
  return named_record(s, c, &Org::deployment, "deployment", "deployment", permission);
}

// An id field that is null or names a record `exists` finds.
template <class Exists>
std::optional<Answer> read_reference(const ojson& body, const char* key, const char* thing, Exists exists,
                                     std::optional<std::string>& out) {
  // An empty result means success, not absence: a missing key leaves `out` as it was, null clears
  // it, and a known id replaces it. With policy_id stored as "p1", {} keeps "p1" and {"policy_id":
  // null} removes it.
  if (!body.contains(key)) return std::nullopt;
  const auto& v = body[key];
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  if (!v.is_string()) return error_answer(400, fmt::format("invalid field {}", key));
  // A well-formed id that matches nothing is 404, while a value of the wrong type is 400; `out` is
  // untouched in both cases.
  if (!exists(v.get<std::string>())) return error_answer(404, fmt::format("{} not found", thing));
  out = v.get<std::string>();
  return std::nullopt;
}

// Saving builds the installer; a deployment without a token gets its first one then, and
// only then does the answer carry it.
Answer update_deployment(ConductorState& s, const RouteContext& c) {
  auto named = named_deployment(s, c, "deployments.manage");
  if (auto* refused = std::get_if<Answer>(&named)) return *refused;
  auto parsed = object_body(c.request, {"name", "logo_url", "default_assignee_user_id", "default_device_group_id",
                                        "policy_id", "update_mode"});
  if (auto* refused = std::get_if<Answer>(&parsed)) return *refused;
  const auto& body = std::get<ojson>(parsed);
  auto [org_binding, deployment] = std::get<Named<Deployment>>(named);
  auto* org = org_binding;  // clang 14 cannot capture a structured binding
  // All edits go to a copy, so a request refused at a later field changes nothing, even if its
  // earlier fields were valid.
  Deployment edited = *deployment;
  if (body.contains("name")) {
    if (!body["name"].is_string() || trim(body["name"].get<std::string>()).empty()) {
      return error_answer(400, "invalid field name");
    }
    edited.name = trim(body["name"].get<std::string>());
  }
  if (body.contains("logo_url")) {
    const auto& v = body["logo_url"];
    if (!v.is_null() && !v.is_string()) return error_answer(400, "invalid field logo_url");
    // An empty string clears the logo just as null does, so an empty URL is not stored.
    edited.logo_url = v.is_string() && !v.get<std::string>().empty() ? std::optional(v.get<std::string>()) : std::nullopt;
  }
  if (body.contains("update_mode")) {
    const auto& v = body["update_mode"];
    // Comparing the JSON value directly also refuses non-strings, null included, because they
    // equal none of the three words. The get<std::string>() below relies on that.
    if (!(v == "auto" || v == "manual" || v == "disabled")) return error_answer(400, "invalid field update_mode");
    edited.update_mode = v.get<std::string>();
  }
  if (auto refused = read_reference(
          body, "default_assignee_user_id", "member", [&](const std::string& id) { return org->member(id) != nullptr; },
          edited.default_assignee_user_id)) {
    return *refused;
  }
  if (auto refused = read_reference(
          body, "default_device_group_id", "device group",
          [&](const std::string& id) { return org->device_group(id) != nullptr; },
          edited.default_device_group_id)) {
    return *refused;
  }
  if (auto refused = read_reference(
          body, "policy_id", "policy", [&](const std::string& id) { return org->policy(id) != nullptr; },
          edited.policy_id)) {
    return *refused;
  }
  edited.updated_at = Clock::now();
  // Must be read before rotate_token fills edited.install_token, since the answer below still
  // depends on whether this save made the first token.
  const bool first_token = !edited.install_token;
  std::string token;
  // Runs after every field has passed, so a refused request uses up no secret. It works on the
  // copy, and the token, slug and edited fields reach the stored record in one assignment.
  if (first_token) token = rotate_token(s, edited);
  *deployment = edited;
  auto out = deployment_view(*deployment);
  if (first_token) out["install_token"] = token;
  return json_answer(200, out);
}

Answer delete_deployment(ConductorState& s, const RouteContext& c) {
  auto named = named_deployment(s, c, "deployments.manage");
  if (auto* refused = std::get_if<Answer>(&named)) return *refused;
  auto [org, deployment] = std::get<Named<Deployment>>(named);
  // Copied out of the record because erase_if can overwrite or destroy the record it came from
  // while the comparison is still running.
  const auto id = deployment->id;
  std::erase_if(org->deployments, [&](const Deployment& d) { return d.id == id; });
  return no_content();
}

Answer rotate_install_token(ConductorState& s, const RouteContext& c) {
  auto named = named_deployment(s, c, "deployments.manage");
  if (auto* refused = std::get_if<Answer>(&named)) return *refused;
  Deployment& d = *std::get<Named<Deployment>>(named).record;
  // Unlike a save, this makes a new token even when one exists, and the answer always carries it.
  const auto token = rotate_token(s, d);
  auto out = deployment_view(d);
  out["install_token"] = token;
  return json_answer(200, out);
}

Answer rotate_share_link(ConductorState& s, const RouteContext& c) {
  auto named = named_deployment(s, c, "deployments.manage");
  if (auto* refused = std::get_if<Answer>(&named)) return *refused;
  Deployment& d = *std::get<Named<Deployment>>(named).record;
  // The token stands for the installer. Since rotate_token sets a slug together with the first
  // token, this handler replaces a link rather than opening the first one.
  if (!d.install_token) return error_answer(409, "the deployment has no installer yet");
  d.bundle_share_slug = s.new_secret("");
  d.updated_at = Clock::now();
  return json_answer(200, deployment_view(d));
}

// A file-name-safe form of a deployment name: letters and digits, "-" for the rest.
std::string slug(std::string_view name) {
  std::string out;
  // Read as unsigned char because std::isalnum and std::tolower are undefined for negative values,
  // which bytes of non-ASCII names can be where char is signed.
  for (unsigned char ch : name) {
    if (std::isalnum(ch)) {
      out.push_back(static_cast<char>(std::tolower(ch)));
    } else if (!out.empty() && out.back() != '-') {
      // Skipped at the start and after another hyphen, so a run of other characters gives one
      // hyphen: "Front Desk #2" becomes "front-desk-2".
      out.push_back('-');
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  // A name without any letter or digit, such as "!!!", leaves nothing, and the fallback keeps the
  // file name from ending in a bare hyphen.
  return out.empty() ? "deployment" : out;
}

// The Windows installer bundle: the configuration a new host binds itself with, beside a
// note where the installer itself would be.
Answer installer_bundle(ConductorState& s, const RouteContext& c) {
  auto named = named_deployment(s, c);
  if (auto* refused = std::get_if<Answer>(&named)) return *refused;
  auto [org, d] = std::get<Named<Deployment>>(named);
  // A request without a platform counts as "windows"; any other value is refused before the token
  // is looked at.
  if (query_param(c.request.target, "platform").value_or("windows") != "windows") {
    return error_answer(400, "unsupported platform");
  }
  if (!d->install_token) return error_answer(409, "the deployment has no install token");
  // The one place where an existing token is given out again. A bundle fetched before a rotation
  // keeps the old token, as the value is copied into the archive.
  const ojson config{{"rurevarav_url", s.base_url}, {"organization_id", org->id}, {"install_token", *d->install_token}};
  // The README names kestrova.config.json, so the entry name and the text must change together.
  const auto zip = zip_archive({{"kestrova.config.json", config.dump(2) + "\n"},
                                {"README.txt", fmt::format("Kestrova host installer for \"{}\" ({}).\r\n"
                                                           "Run the installer beside kestrova.config.json.\r\n",
                                                           d->name, org->name)}});
  Answer a{200, zip};
  a.content_type = "application/zip";
  // The slug holds only letters, digits and hyphens, so quotes or line breaks in a deployment's
  // name cannot break this header. "Front Desk #2" is offered as
  // kestrova-host-windows-front-desk-2.zip.
  a.headers.emplace_back("Content-Disposition",
                         fmt::format("attachment; filename=\"kestrova-host-windows-{}.zip\"", slug(d->name)));
  return a;
}

}  // namespace

// The names in braces are the keys the handlers pass to c.param, so renaming one means changing
// its handler too.
void add_deployment_routes(RouteTable& t) {
  t.push_back({"GET", "/api/v1/orgs/{org}/deployments", list_deployments});
  t.push_back({"POST", "/api/v1/orgs/{org}/deployments", create_deployment});
  t.push_back({"PATCH", "/api/v1/orgs/{org}/deployments/{deployment}", update_deployment});
  t.push_back({"DELETE", "/api/v1/orgs/{org}/deployments/{deployment}", delete_deployment});
  t.push_back({"POST", "/api/v1/orgs/{org}/deployments/{deployment}/rotate-token", rotate_install_token});
  t.push_back({"POST", "/api/v1/orgs/{org}/deployments/{deployment}/rotate-share-link", rotate_share_link});
  t.push_back({"GET", "/api/v1/orgs/{org}/deployments/{deployment}/installer-bundle", installer_bundle});
}

}  // namespace kestrova::test_conductor
