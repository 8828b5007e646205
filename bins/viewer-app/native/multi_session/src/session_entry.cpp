#include "kestrova/multi_session/session_entry.hpp"

namespace kestrova::multi_session {

void SessionEntry::abort_tasks() {
  if (session_task_handle) session_task_handle->abort();
  if (clipboard_task_handle) clipboard_task_handle->abort();
  session_task_handle.reset();
  clipboard_task_handle.reset();
}

}  // namespace kestrova::multi_session
