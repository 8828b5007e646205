#pragma once
// The six account commands the page calls. Each answers a value or an error whose
// message() is the plain text the page receives; none logs. Arguments arrive
// already read and typed.
//
//   AccountContext ctx{env, app_data};
//   auto user = co_await login(ctx, email, password);
//   if (!user) reply_error(user.error().message());   // "401 Unauthorized: ..."
//   else reply(rurevarav::to_json(*user));
//
// Keychain and file steps are blocking calls made on the calling thread (a worker of
// the runtime); only the conductor requests are awaited. No lock is held while a
// request is in flight.

#include "kestrova/account/auth_state_view.hpp"
#include "kestrova/error.hpp"
#include "kestrova/rurevarav/client.hpp"
#include "kestrova/rurevarav/records.hpp"
#include "kestrova/state/app_data.hpp"
#include "kestrova/state/state_env.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace kestrova::account {

// What the shell hands every account command besides the page's arguments.
struct AccountContext {
  state::StateEnv env;
  std::shared_ptr<state::AppData> data;
  // How conductor clients are built (tests shorten the time-out or trust a test root).
  rurevarav::ClientOptions client{};
};

// Signs in at the conductor in force and keeps the token with the e-mail address the
// conductor answered (not the typed one). Errors: the ClientError text, or a
// write_auth text.
boost::asio::awaitable<Result<rurevarav::UserView>> login(AccountContext ctx, std::string email,
                                                           std::string password);

// Creates the account; signs nobody in. Errors: the ClientError text.
boost::asio::awaitable<Result<rurevarav::UserView>> signup(AccountContext ctx, std::string email,
                                                            std::string password);

// Signs out locally first, then tells the conductor (its answer, whatever it is, is
// ignored). Errors: a write_auth text (nothing was sent), or the ClientError text when
// no client could be built (the local sign-out stays done).
boost::asio::awaitable<Result<void>> logout(AccountContext ctx);

AuthStateView auth_state(const AccountContext& ctx);

// Stores the URL without its trailing "/"s and saves. Errors: "URL is empty", or a
// save_persisted text (the new value stays in memory).
Result<void> set_rurevarav_url(const AccountContext& ctx, std::string_view url);

// Takes over a token (or, without one, signs out locally, sending nothing).
// Errors: a write_auth text.
Result<void> sync_auth_token(const AccountContext& ctx, std::optional<std::string> token,
                             std::optional<std::string> email);

}  // namespace kestrova::account
