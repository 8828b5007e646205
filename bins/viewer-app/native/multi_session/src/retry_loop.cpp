/*
 * Runs one session's connection attempts until it ends cleanly, hits a terminal error or uses up
 * the reconnect budget. Each round looks up the relay, runs one attempt behind gates, then reports
 * the outcome to the page. After a failure that can be retried it refreshes a ticket if there is
 * one, clears outdated input and pauses before dialing again. The address, fingerprint,
 * credentials and relay details in `current` carry over from round to round.
 */
#include "retry_loop.hpp"

#include "kestrova/log/log.hpp"
#include "kestrova/multi_session/reconnect_policy.hpp"
#include "kestrova/multi_session/relay_address.hpp"
#include "kestrova/multi_session/session_error_text.hpp"
#include "kestrova/transport/fingerprint.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <deque>

namespace kestrova::multi_session {

namespace {

namespace asio = boost::asio;
constexpr std::string_view kTarget = "viewer_app_lib";

// Closes an attempt's gate however the attempt ends, an abort included.
struct GateCloser {
  // Must not be null, since the destructor uses it unchecked.
  std::shared_ptr<CancelGate> gate;
  ~GateCloser() { gate->close(); }
};

viewer_core::EventSink gated(viewer_core::EventSink inner, std::shared_ptr<const CancelGate> task_gate,
                             std::shared_ptr<const CancelGate> attempt_gate) {
  // A missing sink stays missing, so the engine can still see that there is none.
  if (!inner) return inner;
  return viewer_core::make_event_sink([inner, task_gate, attempt_gate](viewer_core::ViewerEvent e) {
    // An event has to pass both gates: the attempt's stops latecomers from an attempt that is
    // over, the task's stops everything once the session is cancelled. The lambda's shared
    // pointers keep sink and gates alive for as long as the engine holds the wrapper.
    attempt_gate->pass([&] { task_gate->pass([&] { (*inner)(std::move(e)); }); });
  });
}

viewer_core::VideoSink gated(viewer_core::VideoSink inner, std::shared_ptr<const CancelGate> task_gate,
                             std::shared_ptr<const CancelGate> attempt_gate) {
  if (!inner) return inner;
  return viewer_core::make_video_sink([inner, task_gate, attempt_gate](viewer_core::VideoChunk c) {
    attempt_gate->pass([&] { task_gate->pass([&] { (*inner)(std::move(c)); }); });
  });
}

std::optional<viewer_core::RelayFingerprint> pin_for(const std::optional<std::string>& fingerprint) {
  if (!fingerprint) return std::nullopt;
  auto parsed = transport::parse_fingerprint_hex(*fingerprint);
  if (parsed) return *parsed;
  // The engine refuses to dial without a pin, so this attempt fails and is retried.
  log::warn(kTarget, "relay fingerprint does not parse; attempt goes on without a pin",
            {{"error", parsed.error()}, {"fp", *fingerprint}});
  return std::nullopt;
}

std::string debug_optional(const std::optional<RelayInfo>& relay) {
  return relay ? fmt::format("Some(\"{}\")", relay->display_name) : "None";
}

}  // namespace

// Rebuilds the waiting list in order under edit_waiting. Text "a", Key, Text "b", MouseMove leaves
// just Text "b".
void discard_stale_input(viewer_core::InputQueue& input) {
  using proto::InputEvent;
  input.edit_waiting([](std::deque<InputEvent>& waiting) {
    auto newest_text = std::find_if(waiting.rbegin(), waiting.rend(),
                                     [](const InputEvent& e) { return std::holds_alternative<InputEvent::ClipboardText>(e); });
    // The pointer stays valid through the loop, which moves from elements but does not erase any
    // until `waiting` is replaced at the end.
    const InputEvent* keep_text = newest_text == waiting.rend() ? nullptr : &*newest_text;
    std::deque<InputEvent> kept;
    for (auto& e : waiting) {
      bool drop = std::visit(
          [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            // Compares addresses, not contents, so of two equal texts only the newer one stays.
            if constexpr (std::is_same_v<V, InputEvent::ClipboardText>) return &e != keep_text;
            // Only the types listed here are dropped; a newly added event type is kept unless it
            // is named too.
            return std::is_same_v<V, InputEvent::MouseMove> || std::is_same_v<V, InputEvent::MouseButton> ||
                   std::is_same_v<V, InputEvent::MouseScroll> || std::is_same_v<V, InputEvent::Key> ||
                   std::is_same_v<V, InputEvent::TypeChar> || std::is_same_v<V, InputEvent::HostControl>;
          },
          static_cast<const InputEvent::variant&>(e));
      if (!drop) kept.push_back(std::move(e));
    }
    waiting = std::move(kept);
  });
}

// Everything taken by reference is used across suspensions and must outlive the coroutine.
asio::awaitable<Result<void>> retry_loop(const SessionTaskEnv& env, const SessionTaskPage& page,
                                         const ConnectArgs& args, ResolvedSession current,
                                         viewer_core::InputQueue& input, viewer_core::FileOpQueue& file_ops,
                                         std::shared_ptr<const CancelGate> task_gate) {
  // Fixed once from the first credentials; it sets the budget and decides whether a failure
  // triggers a refresh.
  const bool ticket_mode = std::holds_alternative<viewer_core::ViewerAuth::Ticket>(current.auth.value);
  ReconnectPolicy policy(ticket_mode, env.now);
  // Shared rather than local, because an attempt's event sink holds it as well.
  auto paired_since_failure = std::make_shared<std::atomic<bool>>(false);

  for (;;) {
    paired_since_failure->store(false, std::memory_order_release);
    // Parsed again each round, since a refresh may have brought a new fingerprint.
    auto pin = pin_for(current.fingerprint);

    auto looking_up = pick_relay_address(env.lookup, current.relay_addr);
    auto relay_addr = co_await std::move(looking_up);
    if (!relay_addr) {
      log::warn(kTarget, "DNS lookup failed", {{"error", relay_addr.error()}});
      auto msg = fmt::format("cannot resolve relay: {}", relay_addr.error().message());
      auto verdict = policy.after_lookup_failure();
      if (verdict.give_up) {
        page.session_event("error", msg, current.relay, std::nullopt);
        co_return Error(std::move(msg));
      }
      page.session_event("reconnecting", msg, current.relay, verdict.remaining_secs);
      auto pausing = env.sleep(policy.take_pause());
      co_await std::move(pausing);
      // Starts over at the lookup; no attempt ran, so the refresh and the input cleanup below are
      // skipped.
      continue;
    }

    auto attempt_gate = std::make_shared<CancelGate>();
    GateCloser closer{attempt_gate};
    auto events = gated(page.event_sink(current.relay, paired_since_failure), task_gate, attempt_gate);
    auto video = gated(page.video_sink(), task_gate, attempt_gate);
    auto addr = *relay_addr;
    // The attempt consumes its credentials, so it gets a copy and `current` keeps one for the next
    // round.
    auto auth = current.auth;
    auto attempt = env.run_attempt(addr, pin, std::move(auth), std::move(events), std::move(video), input, file_ops);
    auto outcome = co_await std::move(attempt);
    // Closed before the outcome is reported, so a late event cannot reach the page after "idle",
    // "error" or "reconnecting". The closer covers the case where the coroutine is destroyed
    // during the await.
    attempt_gate->close();

    if (outcome) {
      log::info(kTarget, "session ended cleanly");
      page.session_event("idle", std::nullopt, std::nullopt, std::nullopt);
      co_return Result<void>{};
    }
    log::warn(kTarget, "viewer session failed", {{"error", outcome.error().chain()}});
    auto msg = deepest_message(outcome.error());
    // A terminal error ends the session at once, however much budget is left.
    if (is_terminal_error(msg)) {
      page.session_event("error", msg, current.relay, std::nullopt);
      co_return Error(std::move(msg));
    }

    // Reads and clears in one step. An attempt that paired and then failed starts the budget anew;
    // one that never paired uses up the running one.
    bool paired = paired_since_failure->exchange(false, std::memory_order_acq_rel);
    auto verdict = policy.after_failure(paired);
    if (verdict.give_up) {
      auto text = fmt::format("Lost connection to host (tried reconnecting for {}s): {}", policy.budget().count(), msg);
      page.session_event("error", text, current.relay, std::nullopt);
      co_return Error(std::move(text));
    }
    page.session_event("reconnecting", msg, current.relay, verdict.remaining_secs);

    if (ticket_mode) {
      auto refreshing = resolve_session(args, *env.app_data, env.conductor);
      auto fresh = co_await std::move(refreshing);
      // When the refresh fails, `current` is left untouched and the next round dials with the old
      // values.
      if (fresh) {
        log::info(kTarget, "rurevarav refresh produced fresh ticket + relay address", {{"relay", debug_optional(fresh->relay)}});
        // The new policy is not the page's business mid-session: it is dropped.
        current.relay_addr = std::move(fresh->relay_addr);
        current.fingerprint = std::move(fresh->fingerprint);
        current.auth = std::move(fresh->auth);
        current.relay = std::move(fresh->relay);
      } else {
        log::warn(kTarget,
                  "rurevarav refresh failed; will retry with cached relay/ticket (may fail if ticket expired) until "
                  "budget runs out",
                  {{"error", fresh.error()}});
      }
    }

    // Comes before the pause, so input that arrives while waiting stays queued for the next
    // attempt.
    discard_stale_input(input);
    auto pausing = env.sleep(policy.take_pause());
    co_await std::move(pausing);
  }
}

}  // namespace kestrova::multi_session
