#pragma once
// The one-time preparation before the page's first command: settings, the keychain
// token, the session registry and the frame server. It never fails: every problem is
// logged and replaced by a safe default (an empty record, signed out, port 0).

#include "kestrova/commands/app_services.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <string>

namespace kestrova::commands {

using FrameServerStart =
    std::function<std::shared_ptr<native_ws::NativeWsState>(boost::asio::any_io_executor runtime, std::string token)>;

struct SetupOptions {
  state::StateEnv env;
  boost::asio::any_io_executor runtime;
  // Binds and launches the accept loop; port 0 in the state when binding failed.
  FrameServerStart start_frame_server = &native_ws::NativeWsState::start;
};

// The shared states with `env`, `app_data`, `sessions`, `native_ws` and `runtime` set;
// the caller adds what belongs to the window (events, clipboard, capture, sessions).
std::shared_ptr<AppServices> setup_hook(SetupOptions options);

}  // namespace kestrova::commands
