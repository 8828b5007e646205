#pragma once
// What the commands share for the rest of the run, made once by the setup hook: the
// account state, the session registry, the frame server, the runtime the task commands
// run on, and the ways into the window (events, the main thread, the clipboard).

#include "kestrova/clipboard_sync/main_thread_reads.hpp"
#include "kestrova/error.hpp"
#include "kestrova/multi_session/multi_session_state.hpp"
#include "kestrova/multi_session/session_commands.hpp"
#include "kestrova/native_ws/native_ws_state.hpp"
#include "kestrova/rurevarav/client.hpp"
#include "kestrova/shell/event_emitter.hpp"
#include "kestrova/state/app_data.hpp"
#include "kestrova/state/state_env.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrova::commands {

// System-wide keyboard capture for one session. Both run on the main thread.
struct KeyboardCapture {
  // Errors are the texts the page shows.
  std::function<Result<void>(const std::string& session_id)> install;
  std::function<void()> disable;
};

struct AppServices {
  state::StateEnv env;
  std::shared_ptr<state::AppData> app_data;
  std::shared_ptr<multi_session::MultiSessionState> sessions;
  std::shared_ptr<native_ws::NativeWsState> native_ws;
  boost::asio::any_io_executor runtime;
  std::shared_ptr<shell::EventEmitter> events;
  clipboard_sync::MainThreadClipboard clipboard;
  rurevarav::ClientOptions conductor{};
  KeyboardCapture capture;
  // What multi_open and multi_close need beyond the registry.
  multi_session::SessionServices session_services;
};

}  // namespace kestrova::commands
