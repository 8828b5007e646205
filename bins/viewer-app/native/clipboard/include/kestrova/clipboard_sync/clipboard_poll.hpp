#pragma once
// Local clipboard to host, for one session: every 500 ms (the first tick at once) the
// clipboard's image, then its text, is read on the main thread; a changed image goes to
// the host as a PNG on the file-operation queue, a changed text on the input queue.
//
//   auto gate = std::make_shared<ClipboardPolicyGate>(session_id);
//   auto task = start_clipboard_poll(runtime, {.clipboard = {post, backend}, .policy = gate},
//                                    input_tx, file_op_tx);   // second senders of the queues
//   ...
//   gate->decide(policy.allow_clipboard);   // once the session is resolved
//   task.abort();                           // multi_close
//
// The task ends by itself when the input queue's receiver is gone at a tick or a send
// finds its queue closed. An unchanged value is not sent again; an image is told
// unchanged by its fingerprint, before any encoding.

#include "kestrova/clipboard_sync/clipboard_policy_gate.hpp"
#include "kestrova/clipboard_sync/main_thread_reads.hpp"
#include "kestrova/error.hpp"
#include "kestrova/proto/file_op.hpp"
#include "kestrova/proto/input_event.hpp"
#include "kestrova/viewer_core/task.hpp"
#include "kestrova/viewer_core/unbounded_queue.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrova::clipboard_sync {

inline constexpr std::size_t kClipboardTextMax = 1'000'000;
inline constexpr std::size_t kClipboardImagePngMax = 16'777'216;
inline constexpr std::chrono::milliseconds kPollInterval{500};

using PngEncoder = std::function<Result<std::vector<std::uint8_t>>(std::size_t width, std::size_t height,
                                                                   std::span<const std::uint8_t> rgba)>;

struct ClipboardPollContext {
  MainThreadClipboard clipboard;
  std::shared_ptr<ClipboardPolicyGate> policy;
  std::chrono::milliseconds interval = kPollInterval;
  PngEncoder encode_png{};  // empty: the clipboard-image module's encoder
};

// Where the poll's values go. Each send answers false once its queue is closed.
struct ClipboardPollOutputs {
  std::function<bool(proto::InputEvent)> send_input;
  std::function<bool(proto::FileStreamClient)> send_file_op;
  std::function<bool()> input_closed;
};

ClipboardPollOutputs poll_outputs(viewer_core::QueueSender<proto::InputEvent> input,
                                  viewer_core::QueueSender<proto::FileStreamClient> file_ops);

// One session's poll state: the last text sent and the last image's fingerprint.
class ClipboardPoller {
 public:
  ClipboardPoller(ClipboardPollContext context, ClipboardPollOutputs outputs);

  // One tick; false when the task should end (a queue is closed).
  boost::asio::awaitable<bool> tick();

  const std::optional<std::string>& last_text() const { return last_text_; }
  std::optional<std::uint64_t> last_fingerprint() const { return last_fingerprint_; }

 private:
  boost::asio::awaitable<bool> poll_image();
  boost::asio::awaitable<bool> poll_text();

  ClipboardPollContext context_;
  ClipboardPollOutputs outputs_;
  std::optional<std::string> last_text_;
  std::optional<std::uint64_t> last_fingerprint_;
};

// The task body: ticks until a queue is closed or the task is cancelled.
boost::asio::awaitable<void> clipboard_poll_loop(ClipboardPollContext context, ClipboardPollOutputs outputs);

// Starts the loop on a strand of `ex`; the handle aborts it (multi_close).
viewer_core::JoinHandle<void> start_clipboard_poll(boost::asio::any_io_executor ex, ClipboardPollContext context,
                                                   viewer_core::QueueSender<proto::InputEvent> input,
                                                   viewer_core::QueueSender<proto::FileStreamClient> file_ops);
viewer_core::JoinHandle<void> start_clipboard_poll(boost::asio::any_io_executor ex, ClipboardPollContext context,
                                                   ClipboardPollOutputs outputs);

}  // namespace kestrova::clipboard_sync
