/*
 * Turns the page's connect arguments into what a dial needs: relay address, fingerprint and
 * credentials. A session code carries all of it already and is only checked, while a ticket is
 * requested over the network with the user's login. The retry loop calls this again for a fresh
 * ticket after a failed attempt.
 */
#include "kestrova/multi_session/resolve_session.hpp"

#include "kestrova/log/log.hpp"

#include <boost/uuid/uuid_io.hpp>

namespace kestrova::multi_session {

namespace {

constexpr std::string_view kTarget = "viewer_app_lib";

// Relay details and policy stay empty, because a code connection has no server response to take
// them from.
ResolvedSession from_code(const ConnectArgs::Code& c, proto::SessionCode code) {
  return ResolvedSession{
      .relay_addr = c.relay_addr,
      .fingerprint = c.relay_tls_fingerprint,
      .auth = {viewer_core::ViewerAuth::Code{code, c.password, c.viewer_user_id, c.viewer_org_id}},
      .relay = std::nullopt,
      .policy = std::nullopt,
  };
}

ResolvedSession from_ticket(rurevarav::DeviceSessionResp resp) {
  ResolvedSession r{
      .relay_addr = std::move(resp.relay_addr),
      .fingerprint = std::move(resp.relay.tls_fingerprint),
      .auth = {viewer_core::ViewerAuth::Ticket{std::move(resp.ticket)}},
      .relay = RelayInfo{std::move(resp.relay.display_name), std::move(resp.relay.region)},
      .policy = std::nullopt,
  };
  // Without a policy in the response, r.policy stays nullopt rather than becoming an empty policy.
  if (resp.effective_policy) {
    r.policy = lifecycle_policy(*resp.effective_policy);
  }
  return r;
}

boost::asio::awaitable<Result<ResolvedSession>> resolve_ticket(const ConnectArgs::Ticket& t,
                                                               const state::AppData& app_data,
                                                               const rurevarav::ClientOptions& conductor) {
  log::info(kTarget, "requesting viewer session ticket from conductor",
            {{"org_id", boost::uuids::to_string(t.org_id)}, {"device_id", boost::uuids::to_string(t.device_id)}});
  // Read on each call, so a refresh in the middle of a session asks for the login again instead of
  // reusing an earlier token.
  auto token = app_data.auth_token();
  if (!token) co_return Error("not logged in");
  auto client = rurevarav::Client::create(app_data.rurevarav_url(), conductor);
  if (!client) co_return Error(client.error().display());
  auto requesting = client->create_viewer_session(std::move(*token), t.org_id, t.device_id);
  auto resp = co_await std::move(requesting);
  if (!resp) {
    auto text = resp.error().display();
    log::warn(kTarget, "create_viewer_session failed", {{"error", text}});
    co_return Error(std::move(text));
  }
  log::info(kTarget, "rurevarav returned viewer session; dialing relay");
  co_return from_ticket(std::move(*resp));
}

}  // namespace

// The arguments are references used across suspension, so they must outlive the coroutine.
boost::asio::awaitable<Result<ResolvedSession>> resolve_session(const ConnectArgs& args,
                                                                const state::AppData& app_data,
                                                                const rurevarav::ClientOptions& conductor) {
  if (const auto* c = std::get_if<ConnectArgs::Code>(&args.value)) {
    auto code = proto::SessionCode::parse(c->code);
    // A malformed code ends here, before any network traffic.
    if (!code) co_return Error("invalid session code");
    co_return from_code(*c, *code);
  }
  // std::get throws if the value is not a Ticket, so a new kind of argument needs its own branch
  // above.
  auto resolving = resolve_ticket(std::get<ConnectArgs::Ticket>(args.value), app_data, conductor);
  auto resolved = co_await std::move(resolving);
  co_return resolved;
}

}  // namespace kestrova::multi_session
