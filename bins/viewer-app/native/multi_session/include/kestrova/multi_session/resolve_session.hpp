#pragma once
// Connect arguments to something the engine can dial: for a code, the arguments
// themselves; for a device, a ticket and relay from the conductor.

#include "kestrova/error.hpp"
#include "kestrova/multi_session/connect_args.hpp"
#include "kestrova/multi_session/lifecycle_policy.hpp"
#include "kestrova/multi_session/relay_info.hpp"
#include "kestrova/rurevarav/client.hpp"
#include "kestrova/state/app_data.hpp"
#include "kestrova/viewer_core/viewer_auth.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace kestrova::multi_session {

struct ResolvedSession {
  std::string relay_addr;                  // host:port
  std::optional<std::string> fingerprint;  // hex text, parsed per attempt
  viewer_core::ViewerAuth auth;
  std::optional<RelayInfo> relay;          // ticket case only
  std::optional<LifecyclePolicy> policy;   // ticket case with a policy only
};

// The error's message() is the text for the page: "invalid session code", "not logged
// in", a client build failure, or the conductor's ClientError text.
boost::asio::awaitable<Result<ResolvedSession>> resolve_session(const ConnectArgs& args,
                                                                const state::AppData& app_data,
                                                                const rurevarav::ClientOptions& conductor);

}  // namespace kestrova::multi_session
