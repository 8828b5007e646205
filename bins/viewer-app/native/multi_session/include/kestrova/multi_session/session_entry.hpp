#pragma once
// One open session in the registry: its two tasks, the sending ends of its two queues,
// the target the page named and its video route (which holds the native-decode flag). The entry outlives its session
// task; only multi_close or a new multi_open under the same id removes it.

#include "kestrova/multi_session/task_handle.hpp"
#include "kestrova/proto/file_op.hpp"
#include "kestrova/proto/input_event.hpp"
#include "kestrova/video_forward/video_forwarder.hpp"
#include "kestrova/viewer_core/unbounded_queue.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kestrova::multi_session {

class FileChunkCoalescer;

using InputSender = viewer_core::QueueSender<proto::InputEvent>;
using FileOpSender = viewer_core::QueueSender<proto::FileStreamClient>;
using FileOpReceiver = viewer_core::QueueReceiver<proto::FileStreamClient>;

// A session's queue toward its host, whose senders can tell how many bytes of uploads
// (and clipboard images) wait in it.
std::pair<FileOpSender, FileOpReceiver> make_file_op_queue();

struct SessionEntry {
  std::optional<TaskHandle> session_task_handle;
  std::optional<TaskHandle> clipboard_task_handle;
  std::optional<InputSender> input_tx;
  std::optional<FileOpSender> file_op_tx;
  std::optional<std::string> target_device_id;
  std::optional<std::string> target_label;
  // The session's video on its way to the page; its native-decode flag is what
  // set_native_decode switches. Shared with the sinks of the session's attempts.
  std::shared_ptr<video_forward::VideoForwarder> video;
  // The session's download chunks on their way to the page; closed when the entry leaves.
  std::shared_ptr<FileChunkCoalescer> file_chunks;

  // The session task first, then the clipboard task; both handles are released.
  void abort_tasks();
};

}  // namespace kestrova::multi_session
