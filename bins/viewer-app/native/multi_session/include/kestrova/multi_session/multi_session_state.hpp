#pragma once
// The registry of open sessions: session id (as the page sent it) → entry, under one
// mutex held only for short sections that never wait and never take another lock.
// Events about sessions are emitted by the callers after the lock has been released.

#include "kestrova/error.hpp"
#include "kestrova/multi_session/lifecycle.hpp"
#include "kestrova/multi_session/session_entry.hpp"
#include "kestrova/proto/file_op.hpp"
#include "kestrova/proto/input_event.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrova::multi_session {

inline constexpr std::string_view kSessionNotRunning = "session not running";
inline constexpr std::string_view kSessionInputNotReady = "session input not ready";
inline constexpr std::string_view kSessionFileOpNotReady = "session file-op channel not ready";

class MultiSessionState {
 public:
  MultiSessionState() = default;
  MultiSessionState(const MultiSessionState&) = delete;
  MultiSessionState& operator=(const MultiSessionState&) = delete;

  // For keyboard capture: true when the event was queued; false (nothing logged, the
  // event released) when there is no entry, no input queue or the session has ended.
  bool try_send_input(std::string_view session_id, proto::InputEvent event);

  // The commands' sends: errors "session not running", "session input not ready",
  // "session file-op channel not ready".
  Result<void> send_input(std::string_view session_id, proto::InputEvent event);
  Result<void> send_file_op(std::string_view session_id, proto::FileStreamClient message);

  // Puts the entry under the id; gives back the entry it replaced, if any.
  std::optional<SessionEntry> insert(std::string session_id, SessionEntry entry);
  std::optional<SessionEntry> remove(std::string_view session_id);

  // Switches the entry's video to or from native decoding and logs it, under the lock;
  // false without an entry.
  bool set_native_decode(std::string_view session_id, bool enabled);

  // The bytes waiting in the entry's queue toward its host; none without an entry or queue.
  std::optional<std::size_t> file_op_backlog(std::string_view session_id);

  // The entry's download chunks on their way to the page; none without an entry.
  std::shared_ptr<FileChunkCoalescer> file_chunks(std::string_view session_id);

  // One "connected" record per entry, in map order.
  std::vector<MultiSessionEvent> list() const;
  std::size_t size() const;

 private:
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
  };
  using Map = std::unordered_map<std::string, SessionEntry, IdHash, std::equal_to<>>;
  Map::iterator find(std::string_view session_id);

  mutable std::mutex mutex_;
  Map sessions_;
};

}  // namespace kestrova::multi_session
