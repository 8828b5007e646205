#pragma once
// One open session in the registry: its two tasks, the sending ends of its two queues,
// the target the page named and its native-decode flag. The entry outlives its session
// task; only multi_close or a new multi_open under the same id removes it.

#include "kestrova/multi_session/task_handle.hpp"
#include "kestrova/proto/file_op.hpp"
#include "kestrova/proto/input_event.hpp"
#include "kestrova/viewer_core/unbounded_queue.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace kestrova::multi_session {

using InputSender = viewer_core::QueueSender<proto::InputEvent>;
using FileOpSender = viewer_core::QueueSender<proto::FileStreamClient>;

struct SessionEntry {
  std::optional<TaskHandle> session_task_handle;
  std::optional<TaskHandle> clipboard_task_handle;
  std::optional<InputSender> input_tx;
  std::optional<FileOpSender> file_op_tx;
  std::optional<std::string> target_device_id;
  std::optional<std::string> target_label;
  // Shared with the session task's video sink; relaxed ordering, no lock.
  std::shared_ptr<std::atomic<bool>> native_decode = std::make_shared<std::atomic<bool>>(false);

  // The session task first, then the clipboard task; both handles are released.
  void abort_tasks();
};

}  // namespace kestrova::multi_session
