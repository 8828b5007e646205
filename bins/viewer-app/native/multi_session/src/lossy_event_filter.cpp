#include "kestrova/multi_session/lossy_event_filter.hpp"

#include "kestrova/log/log.hpp"
#include "log_target.hpp"

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::multi_session {

namespace {

enum class Loss { Never, Drop, KeepNewest };

// Which of the newest-kept events replace each other: a cursor picture and a cursor
// shape both say what the cursor looks like.
enum Slot : std::size_t { kCursorLook, kCursorPosition, kSlots };

struct Kind {
  Loss loss = Loss::Never;
  Slot slot = kSlots;
};

Kind kind_of(std::string_view event) {
  if (event.starts_with("multi-")) event.remove_prefix(6);
  if (event == "audio-event") return {Loss::Drop};
  if (event == "cursor-event" || event == "cursor-image-event") return {Loss::KeepNewest, kCursorLook};
  if (event == "cursor-position-event") return {Loss::KeepNewest, kCursorPosition};
  return {};
}

struct Waiting {
  std::string event;
  std::string payload;
  shell::EventEmitter::Outcome outcome;
};

}  // namespace

struct LossyEventFilter::State : std::enable_shared_from_this<State> {
  State(std::shared_ptr<shell::EventEmitter> p, shell::DeliveryBacklog::Limits limits)
      : page(std::move(p)), backlog(limits) {}

  // Hands a counted event to the page; its end frees its place and lets a newest-kept one go.
  // The page may hold the outcome past the filter's life (or for ever): it holds no
  // strong reference back.
  void send(Waiting w) {
    page->emit_json_text(w.event, std::move(w.payload),
                         [weak = weak_from_this(), outcome = std::move(w.outcome)](Result<void> r) {
                           auto self = weak.lock();
                           if (self) self->backlog.done();
                           if (outcome) outcome(std::move(r));
                           if (self) self->send_newest_with_room();
                         });
  }

  void send_newest_with_room() {
    std::vector<Waiting> ready;
    {
      std::lock_guard lock(mutex);
      for (auto& slot : newest) {
        if (slot && backlog.try_add(slot->payload.size())) {
          ready.push_back(std::move(*slot));
          slot.reset();
        }
      }
    }
    for (auto& w : ready) send(std::move(w));
  }

  const std::shared_ptr<shell::EventEmitter> page;
  shell::DeliveryBacklog backlog;
  std::mutex mutex;  // over the slots, and over a room check with the add that follows
  std::array<std::optional<Waiting>, kSlots> newest;
  bool dropping = false;  // for one log line per streak
};

LossyEventFilter::LossyEventFilter(std::shared_ptr<shell::EventEmitter> page, shell::DeliveryBacklog::Limits limits)
    : state_(std::make_shared<State>(std::move(page), limits)) {}

void LossyEventFilter::emit(std::string_view event, const nlohmann::json& payload) {
  state_->page->emit(event, payload);
}

void LossyEventFilter::emit_json_text(std::string_view event, std::string payload_json, Outcome outcome) {
  const Kind kind = kind_of(event);
  if (kind.loss == Loss::Never) {
    state_->page->emit_json_text(event, std::move(payload_json), std::move(outcome));
    return;
  }
  Waiting w{std::string(event), std::move(payload_json), std::move(outcome)};
  Outcome lost;
  bool send_now = false, log_streak = false;
  {
    std::lock_guard lock(state_->mutex);
    if (kind.loss == Loss::KeepNewest && state_->newest[kind.slot]) {
      // A newer one supersedes what waits, whether or not there is room now.
      lost = std::move(state_->newest[kind.slot]->outcome);
      state_->newest[kind.slot].reset();
    }
    if (state_->backlog.try_add(w.payload.size())) {
      state_->dropping = false;
      send_now = true;
    } else {
      log_streak = !std::exchange(state_->dropping, true);
      if (kind.loss == Loss::KeepNewest) {
        state_->newest[kind.slot] = std::move(w);
      } else {
        lost = std::move(w.outcome);
      }
    }
  }
  if (log_streak) {
    log::info(kEventsLogTarget, "page behind; dropping audio and keeping only the newest cursor",
              {{"waiting", state_->backlog.messages()}});
  }
  if (lost) lost({});
  if (send_now) state_->send(std::move(w));
}

}  // namespace kestrova::multi_session
