#include "kestrova/multi_session/file_chunk_coalescer.hpp"

#include "kestrova/multi_session/file_events.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace kestrova::multi_session {

namespace {

struct Gathered {
  std::uint64_t transfer_id;
  std::uint64_t offset;
  std::vector<std::uint8_t> bytes;
  bool eof;

  bool continued_by(std::uint64_t id, std::uint64_t at) const {
    return !eof && transfer_id == id && offset + bytes.size() == at;
  }
};

}  // namespace

std::string over_bound_text(std::string_view session_id, std::uint64_t transfer_id, std::uint64_t bound) {
  return fmt::format("transfer {} failed: the host of session {} sent more than the {} MiB of chunks a session may "
                     "hold before they are written or sent; the transfer is cancelled on the host",
                     transfer_id, session_id, bound >> 20);
}

struct FileChunkCoalescer::State : std::enable_shared_from_this<State> {
  State(std::shared_ptr<shell::EventEmitter> e, std::string id, std::shared_ptr<shell::HeldChunks> h,
        CancelOnHost cancel, std::size_t max)
      : page(std::move(e)),
        session_id(std::move(id)),
        held(std::move(h)),
        cancel_on_host(std::move(cancel)),
        max_bytes(max) {}

  // Counts the chunk event until the page has run it; the outcome keeps the state alive,
  // so what gathers meanwhile is sent even when the coalescer has gone.
  class Counted final : public shell::EventEmitter {
   public:
    explicit Counted(std::shared_ptr<State> s) : state_(std::move(s)) {}
    void emit(std::string_view event, const nlohmann::json& payload) override { state_->page->emit(event, payload); }
    void emit_json_text(std::string_view event, std::string payload, Outcome outcome) override {
      state_->page->emit_json_text(event, std::move(payload),
                                   [state = state_, outcome = std::move(outcome)](Result<void> r) {
                                     if (outcome) outcome(std::move(r));
                                     state->ran();
                                   });
    }

   private:
    std::shared_ptr<State> state_;
  };

  void send_locked() {
    Gathered g = std::move(*gathered);
    gathered.reset();
    ++under_way;
    Counted counted(shared_from_this());
    if (!held) {
      return emit_file_transfer_chunk(counted, g.transfer_id, g.offset, std::move(g.bytes), g.eof, session_id);
    }
    const std::uint64_t length = g.bytes.size();
    auto held_as = held->hold(*session_id, std::move(g.bytes));
    std::uint64_t ref = 0;
    if (held_as) {
      ref = *held_as;
    } else {
      // Only this transfer pays for its host: the page fails it on the refused ref.
      failed.insert(g.transfer_id);
      ref = held->hold_refusal(*session_id, over_bound_text(*session_id, g.transfer_id, held->owner_max_bytes()));
      if (cancel_on_host) cancel_on_host(g.transfer_id);
    }
    emit_held_file_transfer_chunk(counted, g.transfer_id, g.offset, ref, length, g.eof, session_id);
  }

  void ran() {
    std::lock_guard lock(mutex);
    --under_way;
    if (under_way == 0 && gathered) send_locked();
  }

  const std::shared_ptr<shell::EventEmitter> page;
  const std::optional<std::string> session_id;
  const std::shared_ptr<shell::HeldChunks> held;
  const CancelOnHost cancel_on_host;
  const std::size_t max_bytes;
  // Recursive: an emitter may run an outcome inside the emit that sent it.
  std::recursive_mutex mutex;
  std::size_t under_way = 0;  // chunk events sent that the page has not run yet
  std::optional<Gathered> gathered;
  std::set<std::uint64_t> failed;  // transfers whose host went past the bound
  bool closed = false;
};

FileChunkCoalescer::FileChunkCoalescer(std::shared_ptr<shell::EventEmitter> events, std::string session_id,
                                       std::shared_ptr<shell::HeldChunks> held, CancelOnHost cancel_on_host,
                                       std::size_t max_bytes)
    : state_(std::make_shared<State>(std::move(events), std::move(session_id), std::move(held),
                                     std::move(cancel_on_host), max_bytes)) {}

void FileChunkCoalescer::chunk(std::uint64_t transfer_id, std::uint64_t offset, std::vector<std::uint8_t> bytes,
                               bool eof) {
  // An empty chunk tells the page something only when it ends the transfer.
  if (bytes.empty() && !eof) return;
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.closed || s.failed.contains(transfer_id)) return;
  auto& g = s.gathered;
  if (g && g->continued_by(transfer_id, offset) && g->bytes.size() + bytes.size() <= s.max_bytes) {
    if (g->bytes.capacity() < s.max_bytes) g->bytes.reserve(s.max_bytes);
    g->bytes.insert(g->bytes.end(), bytes.begin(), bytes.end());
    g->eof = eof;
  } else {
    // What gathered for another transfer, or is full, goes first so that order holds.
    if (g) s.send_locked();
    g = Gathered{transfer_id, offset, std::move(bytes), eof};
  }
  if (s.under_way == 0) s.send_locked();
}

void FileChunkCoalescer::flush() {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.gathered) s.send_locked();
}

void FileChunkCoalescer::close() {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.gathered) s.send_locked();
  s.closed = true;
}

void FileChunkCoalescer::restarted(std::uint64_t transfer_id) {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  s.failed.erase(transfer_id);
}

}  // namespace kestrova::multi_session
