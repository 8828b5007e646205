#include "kestrova/clipboard_sync/session_clipboard.hpp"

#include "harness.hpp"
#include "kestrova/multi_session/task_handle.hpp"

#include <gtest/gtest.h>

namespace kestrova::clipboard_sync {
namespace {

std::vector<std::string> texts(viewer_core::QueueReceiver<proto::InputEvent>& rx) {
  std::vector<std::string> out;
  while (auto e = rx.try_receive()) out.push_back(std::get<proto::InputEvent::ClipboardText>(*e).text);
  return out;
}

// The pieces multi_open starts, together, at the real interval: nothing goes out before
// the session is resolved; a host value comes back once; multi_close's abort ends it.
TEST(SessionClipboard, HeldUntilResolvedThenEchoesTheHostOnce) {
  testing::Harness h;
  auto [input_tx, input_rx] = viewer_core::make_unbounded_queue<proto::InputEvent>();
  auto [file_tx, file_rx] = viewer_core::make_unbounded_queue<proto::FileStreamClient>();
  h.fake->text = "local";
  auto clip = start_session_clipboard(h.io.get_executor(), h.clipboard(), "s1", input_tx, file_tx);
  multi_session::TaskHandle handle(std::move(clip.poll_task));
  h.io.run_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(texts(input_rx).empty()) << "undecided: nothing queued for a host that may forbid it";

  clip.policy->decide(std::nullopt);
  h.io.restart();
  h.io.run_for(std::chrono::milliseconds(600));
  EXPECT_EQ(texts(input_rx), std::vector<std::string>{"local"});

  std::shared_ptr<multi_session::LocalClipboardWriter> writer = clip.writer;
  writer->write_clipboard_text("from host");
  h.io.restart();
  h.io.run_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(h.fake->text, "from host");
  EXPECT_EQ(texts(input_rx), std::vector<std::string>{"from host"}) << "echoed once, not again";

  EXPECT_FALSE(handle.finished());
  handle.abort();
  h.io.restart();
  h.io.run_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(handle.finished());
}

}  // namespace
}  // namespace kestrova::clipboard_sync
