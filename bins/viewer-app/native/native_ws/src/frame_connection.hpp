#pragma once

#include "kestrova/native_ws/native_ws_state.hpp"

#include <boost/asio/awaitable.hpp>

namespace kestrova::native_ws {

// Serves one accepted connection: reads the request, refuses a bad token or a missing
// session with 403, else upgrades, registers the client and pumps its frames out until
// either side ends. Runs on the socket's strand.
// `ticket` is the connection's place on the state's pending list.
boost::asio::awaitable<void> handle_conn(boost::asio::ip::tcp::socket socket, std::uint64_t ticket,
                                         std::shared_ptr<NativeWsState> state);

}  // namespace kestrova::native_ws
