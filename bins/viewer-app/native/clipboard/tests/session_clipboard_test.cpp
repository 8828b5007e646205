/*
 * Runs one session's whole clipboard sync, the poll task and the host writer behind a shared
 * policy, over the fake clipboard and real queues. The starter returns its hooks at once, but
 * local values are held until on_resolved is called. The tests then let the loop run for fixed
 * times and look at the input queue and the fake clipboard.
 */
#include "kestrova/clipboard_sync/session_clipboard.hpp"

#include "harness.hpp"

#include <gtest/gtest.h>

namespace kestrova::clipboard_sync {
namespace {

// Empties the queue, so a call returns just the texts queued since the last one.
std::vector<std::string> texts(viewer_core::QueueReceiver<proto::InputEvent>& rx) {
  std::vector<std::string> out;
  while (auto e = rx.try_receive()) out.push_back(std::get<proto::InputEvent::ClipboardText>(*e).text);
  return out;
}

struct Session {
  testing::Harness h;
  viewer_core::QueueReceiver<proto::InputEvent> input;
  viewer_core::QueueReceiver<proto::FileStreamClient> file_ops;
  multi_session::SessionClipboardHooks clip;

  // The two ends of a queue are made together in the body, so the receivers start out null and are
  // replaced there.
  explicit Session(std::string local_text) : input(nullptr), file_ops(nullptr) {
    auto [input_tx, input_rx] = viewer_core::make_unbounded_queue<proto::InputEvent>();
    auto [file_tx, file_rx] = viewer_core::make_unbounded_queue<proto::FileStreamClient>();
    input = std::move(input_rx);
    file_ops = std::move(file_rx);
    h.fake->text = std::move(local_text);
    clip = session_clipboard_starter(h.io.get_executor(), h.clipboard())("s1", input_tx, file_tx);
  }
  void run_for(std::chrono::milliseconds d) {
    // The loop may have stopped in an earlier call, and run_for would then return at once.
    h.io.restart();
    h.io.run_for(d);
  }
};

// What multi_open starts, at the real interval: nothing goes out before the session is
// resolved; a host value comes back once; multi_close's abort ends it.
TEST(SessionClipboard, HeldUntilResolvedThenEchoesTheHostOnce) {
  Session s("local");
  ASSERT_TRUE(s.clip.task && s.clip.writer && s.clip.on_resolved);
  s.run_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(texts(s.input).empty()) << "unresolved: nothing queued for a host that may forbid it";

  s.clip.on_resolved(std::nullopt);  // a code session: no policy
  s.run_for(std::chrono::milliseconds(600));
  EXPECT_EQ(texts(s.input), std::vector<std::string>{"local"});

  s.clip.writer->write_clipboard_text("from host");
  // Longer than the 600 ms given to the first send, to leave room for a repeated echo to show.
  s.run_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(s.h.fake->text, "from host");
  EXPECT_EQ(texts(s.input), std::vector<std::string>{"from host"}) << "echoed once, not again";

  EXPECT_FALSE(s.clip.task->finished());
  s.clip.task->abort();
  // abort() is carried out on the loop, so the loop must run before the task counts as finished.
  s.run_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(s.clip.task->finished());
}

TEST(SessionClipboard, PolicyThatForbidsClipboardStopsBothDirections) {
  Session s("local secret");
  // Resolved before the loop first runs, so no tick sees an open gate. Audio stays allowed, which
  // shows that the clipboard flag decides alone.
  s.clip.on_resolved(multi_session::LifecyclePolicy{.allow_audio = true, .allow_clipboard = false});
  s.clip.writer->write_clipboard_text("from host");
  s.run_for(std::chrono::milliseconds(600));
  EXPECT_TRUE(texts(s.input).empty());
  EXPECT_EQ(s.h.fake->text, "local secret");
  s.clip.task->abort();
  s.run_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(s.clip.task->finished());
}

}  // namespace
}  // namespace kestrova::clipboard_sync
