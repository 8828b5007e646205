#include "kestrova/account/account_commands.hpp"

#include "kestrova/rurevarav/text.hpp"
#include "kestrova/rurevarav/url_policy.hpp"
#include "kestrova/state/account_state.hpp"

namespace kestrova::account {

namespace asio = boost::asio;
using rurevarav::Client;
using rurevarav::LoginReq;
using rurevarav::UserView;

asio::awaitable<Result<UserView>> login(AccountContext ctx, std::string email,
                                        std::string password) {
  auto client = Client::create(ctx.data->rurevarav_url(), ctx.client);
  if (!client) co_return client.error().to_error();
  // Sent exactly as typed: no trimming, no change of case.
  LoginReq request{std::move(email), std::move(password)};
  auto answer = co_await client->login(std::move(request));
  if (!answer) co_return answer.error().to_error();
  // The conductor's form of the address is the one kept.
  auto signed_in =
      state::write_auth(ctx.env, *ctx.data, std::move(answer->token), answer->user.email);
  if (!signed_in) co_return std::move(signed_in).error();
  co_return std::move(answer->user);
}

asio::awaitable<Result<UserView>> signup(AccountContext ctx, std::string email,
                                         std::string password) {
  auto client = Client::create(ctx.data->rurevarav_url(), ctx.client);
  if (!client) co_return client.error().to_error();
  LoginReq request{std::move(email), std::move(password)};
  auto answer = co_await client->signup(std::move(request));
  if (!answer) co_return answer.error().to_error();
  co_return std::move(*answer);
}

asio::awaitable<Result<void>> logout(AccountContext ctx) {
  auto token = ctx.data->auth_token();
  auto url = ctx.data->rurevarav_url();
  // Local sign-out comes first, so that an unreachable conductor cannot keep the
  // user signed in.
  auto signed_out = state::write_auth(ctx.env, *ctx.data, std::nullopt, std::nullopt);
  if (!signed_out) co_return std::move(signed_out).error();
  if (!token) co_return Result<void>();

  auto client = Client::create(url, ctx.client);
  if (!client) co_return client.error().to_error();
  // Bounded by the client's total time-out; whatever comes back changes nothing.
  auto revoked = co_await client->logout(std::move(*token));
  (void)revoked;
  co_return Result<void>();
}

AuthStateView auth_state(const AccountContext& ctx) {
  AuthStateView view;
  view.rurevarav_url = ctx.data->rurevarav_url();
  view.email = ctx.data->persisted().user_email;
  view.token = ctx.data->auth_token();
  view.logged_in = view.token.has_value();
  return view;
}

Result<void> set_rurevarav_url(const AccountContext& ctx, std::string_view url) {
  // Only the trailing "/"s go: white space stays. Plain http to another machine is
  // refused now; anything else the client cannot send to fails when it is used.
  auto stripped = rurevarav::strip_trailing_slashes(url);
  if (stripped.empty()) return Error("URL is empty");
  if (auto refused = rurevarav::refuse_insecure_url(stripped)) return Error(std::move(*refused));
  ctx.data->update_persisted(
      [&](state::Persisted& p) { p.rurevarav_url = std::string(stripped); });
  return state::save_persisted(ctx.env, *ctx.data);
}

Result<void> sync_auth_token(const AccountContext& ctx, std::optional<std::string> token,
                             std::optional<std::string> email) {
  return state::write_auth(ctx.env, *ctx.data, std::move(token), std::move(email));
}

}  // namespace kestrova::account
