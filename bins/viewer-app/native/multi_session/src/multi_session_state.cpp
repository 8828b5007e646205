/*
 * Holds the open sessions in one map keyed by session id and routes what the page sends to the
 * right session's queues. Every method except find takes the one mutex for its whole run, so a
 * lookup and the send, move or erase after it act on the same entry. Entries pushed out by insert
 * or remove are returned by value, which lets the caller stop their tasks once the lock is
 * released.
 */
#include "kestrova/multi_session/multi_session_state.hpp"

#include "kestrova/log/log.hpp"
#include "log_target.hpp"

#include <utility>

namespace kestrova::multi_session {

// Takes no lock itself: its callers already hold mutex_, and the iterator may be used only while
// they do.
MultiSessionState::Map::iterator MultiSessionState::find(std::string_view session_id) {
  return sessions_.find(session_id);
}

bool MultiSessionState::try_send_input(std::string_view session_id, proto::InputEvent event) {
  std::lock_guard lock(mutex_);
  auto it = find(session_id);
  if (it == sessions_.end() || !it->second.input_tx) return false;
  return it->second.input_tx->send(std::move(event));
}

Result<void> MultiSessionState::send_input(std::string_view session_id, proto::InputEvent event) {
  std::lock_guard lock(mutex_);
  auto it = find(session_id);
  if (it == sessions_.end()) return Error(std::string(kSessionNotRunning));
  if (!it->second.input_tx) return Error(std::string(kSessionInputNotReady));
  // A send the queue refuses gets the same text as an unknown id, so the caller sees one "not
  // running" case.
  if (!it->second.input_tx->send(std::move(event))) return Error(std::string(kSessionNotRunning));
  return {};
}

Result<void> MultiSessionState::send_file_op(std::string_view session_id, proto::FileStreamClient message) {
  std::lock_guard lock(mutex_);
  auto it = find(session_id);
  if (it == sessions_.end()) return Error(std::string(kSessionNotRunning));
  if (!it->second.file_op_tx) return Error(std::string(kSessionFileOpNotReady));
  if (!it->second.file_op_tx->send(std::move(message))) return Error(std::string(kSessionNotRunning));
  return {};
}

std::optional<SessionEntry> MultiSessionState::insert(std::string session_id, SessionEntry entry) {
  std::lock_guard lock(mutex_);
  auto it = find(session_id);
  if (it == sessions_.end()) {
    sessions_.emplace(std::move(session_id), std::move(entry));
    return std::nullopt;
  }
  // The old entry is moved out before the assignment; otherwise it would be destroyed here under
  // the lock and the caller could not abort its tasks.
  std::optional<SessionEntry> replaced(std::move(it->second));
  it->second = std::move(entry);
  return replaced;
}

std::optional<SessionEntry> MultiSessionState::remove(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  auto it = find(session_id);
  if (it == sessions_.end()) return std::nullopt;
  std::optional<SessionEntry> removed(std::move(it->second));
  sessions_.erase(it);
  return removed;
}

bool MultiSessionState::set_native_decode(std::string_view session_id, bool enabled) {
  std::lock_guard lock(mutex_);
  auto it = find(session_id);
  if (it == sessions_.end()) return false;
  // A session without a forwarder still counts as found and returns true.
  if (it->second.video) it->second.video->set_native_decode(enabled);
  log::info(kRegistryLogTarget, "set_native_decode", {{"session_id", std::string(session_id)}, {"enabled", enabled}});
  return true;
}

std::optional<std::size_t> MultiSessionState::file_op_backlog(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  auto it = find(session_id);
  // nullopt means no session or no sender, which keeps it apart from any weight the queue reports.
  if (it == sessions_.end() || !it->second.file_op_tx) return std::nullopt;
  return it->second.file_op_tx->waiting_weight();
}

std::shared_ptr<FileChunkCoalescer> MultiSessionState::file_chunks(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  auto it = find(session_id);
  // The shared pointer keeps the coalescer alive for the caller even if the session is removed
  // right after the lock is released.
  return it == sessions_.end() ? nullptr : it->second.file_chunks;
}

std::vector<MultiSessionEvent> MultiSessionState::list() const {
  std::lock_guard lock(mutex_);
  std::vector<MultiSessionEvent> out;
  out.reserve(sessions_.size());
  for (const auto& [id, entry] : sessions_) {
    // Being registered is what counts as connected here; the stage of the session's task is not
    // consulted.
    out.push_back({
        .session_id = id,
        .status = LifecycleStatus::connected,
        .target_device_id = entry.target_device_id,
        .target_label = entry.target_label,
        .error = std::nullopt,
        .effective_policy = std::nullopt,
    });
  }
  return out;
}

std::size_t MultiSessionState::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace kestrova::multi_session
