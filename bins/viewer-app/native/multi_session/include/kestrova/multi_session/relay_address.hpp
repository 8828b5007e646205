#pragma once
// The socket address an attempt dials for a relay's "host:port" text.

#include "kestrova/error.hpp"
#include "kestrova/multi_session/session_task_env.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace kestrova::multi_session {

// An address with port is used as it is; a name is looked up and the first IPv4 address
// wins over any IPv6 one. Errors: "DNS lookup for {relay_addr}" (the lookup's error is
// the cause) or "no addresses resolved for {relay_addr}".
boost::asio::awaitable<Result<viewer_core::SocketAddr>> pick_relay_address(const RelayLookup& lookup,
                                                                           const std::string& relay_addr);

// The system resolver, run on the awaiting coroutine's executor.
RelayLookup system_relay_lookup();

}  // namespace kestrova::multi_session
