/*
 * Builds the queue that carries a session's file operations and stops the tasks an entry holds.
 * The queue is unbounded and is handed a function giving a message's payload size in bytes.
 * Aborting also drops the task handles.
 */
#include "kestrova/multi_session/session_entry.hpp"

#include <type_traits>
#include <variant>

namespace kestrova::multi_session {

namespace {

std::size_t bytes_toward_host(const proto::FileStreamClient& m) {
  return std::visit(
      [](const auto& v) -> std::size_t {
        using V = std::remove_cvref_t<decltype(v)>;
        // Only these two kinds carry weight: a chunk of 3 bytes counts 3, a message of another
        // kind 0.
        if constexpr (std::is_same_v<V, proto::file_stream_client::UploadChunk>) return v.bytes.size();
        else if constexpr (std::is_same_v<V, proto::file_stream_client::ClipboardImage>) return v.png.size();
        else return 0;
      },
      static_cast<const proto::FileStreamClient::variant&>(m));
}

}  // namespace

std::pair<FileOpSender, FileOpReceiver> make_file_op_queue() {
  return viewer_core::make_unbounded_queue<proto::FileStreamClient>(&bytes_toward_host);
}

void SessionEntry::abort_tasks() {
  if (session_task_handle) session_task_handle->abort();
  if (clipboard_task_handle) clipboard_task_handle->abort();
  // Emptied handles make a second call do nothing.
  session_task_handle.reset();
  clipboard_task_handle.reset();
}

}  // namespace kestrova::multi_session
