#pragma once
// The page's session commands: opening and closing sessions, the native-decode switch,
// the list of open sessions, and the commands that put input, host-control commands,
// file operations and transfer data on a session's queues. Arguments arrive already
// read (see command_args.hpp for the records); each body answers null (nothing) or one
// of its error texts.
//
//   SessionServices services{...};                  // built once by the setup hook
//   KR_CHECK(multi_open(registry, services, {.session_id = "tab-1", ...}));
//   KR_CHECK(multi_send_input(registry, "tab-1", key));
//   multi_close(registry, services, "tab-1");      // one "disconnected"

#include "kestrova/error.hpp"
#include "kestrova/multi_session/connect_args.hpp"
#include "kestrova/multi_session/local_clipboard_writer.hpp"
#include "kestrova/multi_session/multi_session_state.hpp"
#include "kestrova/multi_session/session_task_env.hpp"
#include "kestrova/multi_session/task_handle.hpp"
#include "kestrova/native_ws/native_ws_state.hpp"
#include "kestrova/proto/file_op.hpp"
#include "kestrova/proto/host_control.hpp"
#include "kestrova/proto/input_event.hpp"
#include "kestrova/shell/channel.hpp"
#include "kestrova/shell/held_chunks.hpp"
#include "kestrova/shell/event_emitter.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::multi_session {

inline constexpr std::string_view kSessionIdEmpty = "session_id is empty";

// A session's clipboard sync as multi_open starts it.
struct SessionClipboardHooks {
  // The poll task, aborted with the session.
  std::optional<TaskHandle> task{};
  // Where the host's clipboard text and images go; none: they are dropped.
  std::shared_ptr<LocalClipboardWriter> writer{};
  // Told the session's policy once the session task has resolved the session.
  std::function<void(const std::optional<LifecyclePolicy>& policy)> on_resolved{};
};

// What the session commands need from the rest of the application.
struct SessionServices {
  std::shared_ptr<shell::EventEmitter> events{};
  // Where session tasks run (the multi-threaded runtime).
  boost::asio::any_io_executor runtime{};
  // The session task's world for one new session (SessionTaskEnv::real in the app).
  std::function<SessionTaskEnv()> task_env{};
  std::shared_ptr<native_ws::NativeWsState> frame_server{};
  // Starts the session's clipboard sync, which feeds the two queues through its own
  // senders; an empty function runs sessions without one.
  std::function<SessionClipboardHooks(std::string session_id, InputSender input, FileOpSender file_ops)>
      start_clipboard{};
  // Turns keyboard capture off when it is on for this session; otherwise does nothing.
  std::function<void(std::string_view session_id)> disable_keyboard_capture{};
  // Holds arriving file chunks for the page (the shell's); none: chunks go as base64.
  std::shared_ptr<shell::HeldChunks> held_chunks{};
  // The queue toward a host is bounded: while the bytes waiting in it reach `max_bytes`,
  // an upload chunk waits for room, for up to `wait`, then fails (kNoRoomTowardHost).
  // The page sends at most one upload window per transfer ahead of the host's
  // acknowledgements, so only a host that stops reading meets the bound.
  struct FileOpRoom {
    std::size_t max_bytes = 32u << 20;
    std::chrono::milliseconds wait{30'000};
  } file_op_room{};
};

// Why an upload chunk failed for want of room toward its host.
std::string no_room_toward_host(std::string_view session_id, const SessionServices::FileOpRoom& room);

struct MultiOpenArgs {
  std::string session_id{};
  std::optional<std::string> target_device_id{};
  std::optional<std::string> target_label{};
  ConnectArgs args{};
  shell::Channel on_video;
};

// "session_id is empty" for the empty id (white space is an id). A session already open
// under the id is replaced without a "disconnected".
Result<void> multi_open(MultiSessionState& registry, const SessionServices& services, MultiOpenArgs open);
// Never fails; an id that is not open changes nothing and sends nothing.
void multi_close(MultiSessionState& registry, const SessionServices& services, std::string_view session_id);
void set_native_decode(MultiSessionState& registry, std::string_view session_id, bool enabled);
// The JSON array of the open sessions' records, each "connected".
std::string multi_list(const MultiSessionState& registry);

// "session not running", "session input not ready" or "session file-op channel not
// ready"; nothing is logged either way.
Result<void> multi_send_input(MultiSessionState& registry, std::string_view session_id, proto::InputEvent event);
Result<void> multi_host_control(MultiSessionState& registry, std::string_view session_id, proto::HostControlCmd cmd);
Result<void> multi_file_op(MultiSessionState& registry, std::string_view session_id, proto::FileOpRequest req);
Result<void> multi_file_upload_chunk(MultiSessionState& registry, std::string_view session_id,
                                     std::uint64_t transfer_id, std::uint64_t offset, std::vector<std::uint8_t> bytes);
Result<void> multi_file_download_credit(MultiSessionState& registry, std::string_view session_id,
                                        std::uint64_t transfer_id, std::uint64_t bytes);

}  // namespace kestrova::multi_session
