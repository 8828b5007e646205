// A session's clipboard sync over the real GTK clipboard, with xclip as the other
// application: the poll runs on a runtime thread and reaches the clipboard only through
// closures posted to this (main) thread's GTK loop.
#include "kestrova/clipboard_image/png_codec.hpp"
#include "kestrova/clipboard_sync/session_clipboard.hpp"
#include "kestrova/platform/gtk_clipboard_backend.hpp"
#include "kestrova/platform/testing/xclip.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <thread>

namespace kestrova::clipboard_sync {
namespace {

namespace asio = boost::asio;
using platform::testing::pump_until;

// Owns the runtime thread, the receiving ends of both queues and the xclip processes. The test
// body runs on the main thread and has to pump the GTK loop whenever it waits, as the poll's
// clipboard reads are run there.
class ClipboardSyncGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip returns before the backend and the thread exist, and TearDown still runs afterwards,
    // so it has to cope with a half-built fixture.
    const char* session = std::getenv("KR_IN_TEST_SESSION");
    if (!session || std::string(session) != "1") GTEST_SKIP() << "needs scripts/with-test-session";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto b = platform::GtkClipboardBackend::create();
    ASSERT_TRUE(b) << b.error().chain();
    backend_ = std::move(*b);
    // work_ keeps run() from returning while there is nothing to do, since start() gives the
    // thread its first work later.
    runtime_thread_ = std::thread([this] { runtime_.run(); });
  }
  void TearDown() override {
    // The order matters. The abort ends the repeating poll, dropping the guard then lets run()
    // return, and only after that can the join finish; without the abort, the poll's timer would
    // keep run() going and the join would hang.
    if (clip_.task) clip_.task->abort();
    work_.reset();
    if (runtime_thread_.joinable()) runtime_thread_.join();
    // xclip stays alive to serve the selection it offers, so its processes must be ended here.
    for (int pid : offers_) platform::testing::end_xclip(pid);
  }

  void start() {
    auto [input_tx, input_rx] = viewer_core::make_unbounded_queue<proto::InputEvent>();
    auto [file_tx, file_rx] = viewer_core::make_unbounded_queue<proto::FileStreamClient>();
    // Kept in members because the poll ends once the input receiver is destroyed, which would
    // happen when start() returns.
    input_ = std::make_unique<viewer_core::QueueReceiver<proto::InputEvent>>(std::move(input_rx));
    file_ops_ = std::make_unique<viewer_core::QueueReceiver<proto::FileStreamClient>>(std::move(file_rx));
    // g_idle_add_full may be called from another thread, which is how jobs from the runtime thread
    // reach the main loop. The closure lives on the heap and belongs to the source until the
    // destroy notify deletes it.
    PostToMain post = [](std::function<void()> job) {
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer d) -> gboolean {
            (*static_cast<std::function<void()>*>(d))();
            // Makes the job run once. Removing the source calls the notify, which also frees a job
            // that is removed without having run.
            return G_SOURCE_REMOVE;
          },
          new std::function<void()>(std::move(job)), [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
    };
    clip_ = start_session_clipboard(runtime_.get_executor(), {post, backend_}, "gui", input_tx, file_tx);
    // No policy counts as permission. Without this call the gate stays unresolved and nothing is
    // read or sent.
    clip_.on_resolved(std::nullopt);
  }

  void offer(const std::vector<std::string>& args, const std::string& input) {
    const int pid = platform::testing::offer_with_xclip(args, input);
    // A failed assertion leaves this helper only; the test is marked as failed, but its body goes
    // on.
    ASSERT_GT(pid, 0);
    offers_.push_back(pid);
  }

  std::optional<std::string> next_text() {
    std::optional<proto::InputEvent> e;
    // Blocking on the queue instead would deadlock: the message depends on clipboard reads that
    // this thread must run.
    pump_until([&] { return (e = input_->try_receive()).has_value(); }, std::chrono::seconds(5));
    if (!e) return std::nullopt;
    return std::get<proto::InputEvent::ClipboardText>(*e).text;
  }

  std::shared_ptr<platform::ClipboardBackend> backend_;
  asio::io_context runtime_;
  // Declared after runtime_, whose executor it needs.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{runtime_.get_executor()};
  std::thread runtime_thread_;
  multi_session::SessionClipboardHooks clip_;
  std::unique_ptr<viewer_core::QueueReceiver<proto::InputEvent>> input_;
  std::unique_ptr<viewer_core::QueueReceiver<proto::FileStreamClient>> file_ops_;
  std::vector<int> offers_;
};

TEST_F(ClipboardSyncGuiTest, LocalCopiesGoOutAndHostValuesComeInOnTheRealClipboard) {
  offer({}, "copied elsewhere");
  start();
  EXPECT_EQ(next_text(), "copied elsewhere");

  // An image copied elsewhere goes out as a PNG of the same pixels.
  std::vector<std::uint8_t> rgba;
  // 6*4 pixels of 4 bytes make 96 values. They wrap past 255: i = 51 gives 255 and i = 52 gives
  // 260, stored as 4.
  for (int i = 0; i < 6 * 4 * 4; ++i) rgba.push_back(static_cast<std::uint8_t>(i * 5));
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  auto png = clipboard_image::encode_png(6, 4, rgba);
  offer({"-t", "image/png"}, std::string(png->begin(), png->end()));
  std::optional<proto::FileStreamClient> sent;
  pump_until([&] { return (sent = file_ops_->try_receive()).has_value(); }, std::chrono::seconds(5));
  ASSERT_TRUE(sent);
  auto back = clipboard_image::decode_png(std::get<proto::FileStreamClient::ClipboardImage>(*sent).png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rgba, rgba);

  // The host's text lands on the clipboard, where others paste it, and echoes once.
  clip_.writer->write_clipboard_text("from the host");
  // Pumping here also runs the posted write, so the host's text is on the clipboard before xclip
  // reads it.
  EXPECT_EQ(next_text(), "from the host");
  const auto pasted = platform::testing::run_xclip({"-o"});
  EXPECT_EQ(pasted.output, "from the host");
  // The condition never holds, so the loop runs for the full 700 ms and gives further ticks the
  // chance to send a second echo.
  pump_until([] { return false; }, std::chrono::milliseconds(700));
  EXPECT_EQ(input_->try_receive(), std::nullopt) << "echoed once only";
}

}  // namespace
}  // namespace kestrova::clipboard_sync
