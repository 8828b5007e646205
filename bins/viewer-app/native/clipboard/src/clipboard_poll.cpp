/*
 * A coroutine loop ticks a ClipboardPoller, which reads the clipboard through the main thread and
 * compares what it finds with what it remembers before sending. The image is handled before the
 * text, and a closed queue in either step ends the loop. The remembered values belong to the
 * poller alone and are touched only from its own coroutine, so they need no lock. Starting the
 * task wraps the loop in failure logging and spawns it on a strand.
 */
#include "kestrova/clipboard_sync/clipboard_poll.hpp"

#include "kestrova/clipboard_image/image_fingerprint.hpp"
#include "kestrova/clipboard_image/png_codec.hpp"
#include "kestrova/log/log.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrova::clipboard_sync {

namespace asio = boost::asio;

ClipboardPollOutputs poll_outputs(viewer_core::QueueSender<proto::InputEvent> input,
                                  viewer_core::QueueSender<proto::FileStreamClient> file_ops) {
  // std::function needs copyable callables, so the senders sit behind shared pointers; send_input
  // and input_closed also have to look at the same sender.
  auto in = std::make_shared<viewer_core::QueueSender<proto::InputEvent>>(std::move(input));
  auto files = std::make_shared<viewer_core::QueueSender<proto::FileStreamClient>>(std::move(file_ops));
  return {
      .send_input = [in](proto::InputEvent e) { return in->send(std::move(e)); },
      .send_file_op = [files](proto::FileStreamClient m) { return files->send(std::move(m)); },
      .input_closed = [in] { return in->receiver_gone(); },
  };
}

ClipboardPoller::ClipboardPoller(ClipboardPollContext context, ClipboardPollOutputs outputs)
    : context_(std::move(context)), outputs_(std::move(outputs)) {
  if (!context_.encode_png) context_.encode_png = clipboard_image::encode_png;
}

asio::awaitable<bool> ClipboardPoller::tick() {
  if (outputs_.input_closed()) co_return false;
  // A held-back tick still answers true: the loop must go on, because the policy may be decided
  // later. Nothing is read or remembered meanwhile, so the first allowed tick sends what the
  // clipboard holds then.
  if (!context_.policy->may_send()) co_return true;
  const bool image_ok = co_await poll_image();
  if (!image_ok) co_return false;
  const bool text_ok = co_await poll_text();
  co_return text_ok;
}

asio::awaitable<bool> ClipboardPoller::poll_image() {
  auto image = co_await read_clipboard_image(context_.clipboard);
  if (!image) {
    // Forgotten, so the same image copied again after some text is sent again.
    last_fingerprint_.reset();
    co_return true;
  }
  // Only the pixel bytes go into the fingerprint; width and height are not passed.
  const std::uint64_t fingerprint = clipboard_image::image_fingerprint(image->rgba);
  if (last_fingerprint_ == fingerprint) co_return true;
  // Kept even when encoding fails or the PNG is too large: the same image is not tried again.
  last_fingerprint_ = fingerprint;
  // This runs on the poll task's executor, not the main thread, so a large image delays the next
  // tick but not the event loop.
  auto png = context_.encode_png(image->width, image->height, image->rgba);
  if (!png) {
    log::warn("viewer_app_lib", "viewer: PNG-encode local image failed", {{"error", png.error()}});
    co_return true;
  }
  // A PNG of exactly 16,777,216 bytes is still sent. Skipping a larger one answers true, as only a
  // closed queue may end the task.
  if (png->size() > kClipboardImagePngMax) {
    log::debug("viewer_app_lib", "viewer: local clipboard image exceeds cap; not sending", {{"bytes", png->size()}});
    co_return true;
  }
  co_return outputs_.send_file_op(proto::FileStreamClient::ClipboardImage{std::move(*png)});
}

asio::awaitable<bool> ClipboardPoller::poll_text() {
  auto text = co_await read_clipboard_text(context_.clipboard);
  // Text of exactly 1,000,000 bytes passes and one byte more is skipped. A skipped or absent text
  // leaves last_text_ as it was, so the same text coming back after an image is not sent again.
  if (!text || text->size() > kClipboardTextMax || text == last_text_) co_return true;
  // Copied first, because the send below moves the string away.
  last_text_ = *text;
  co_return outputs_.send_input(proto::InputEvent::ClipboardText{std::move(*text)});
}

asio::awaitable<void> clipboard_poll_loop(ClipboardPollContext context, ClipboardPollOutputs outputs) {
  // Read before context is moved into the poller.
  const auto interval = context.interval;
  ClipboardPoller poller(std::move(context), std::move(outputs));
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    const bool go_on = co_await poller.tick();
    if (!go_on) co_return;
    // A slow tick is not made up for with a burst of quick ones.
    next = std::max(next + interval, std::chrono::steady_clock::now());
    // With a 500 ms interval, a first tick of 120 ms puts the next at 500 ms. One of 700 ms puts
    // it at 700 ms, which has already passed, so the timer fires at once and later ticks count
    // from there.
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

namespace {

// Nobody joins the poll task, so a failure (not an abort) is told here, then ends it.
asio::awaitable<void> logging_failure(asio::awaitable<void> body) {
  try {
    co_await std::move(body);
  } catch (const boost::system::system_error& e) {
    // An abort surfaces as operation_aborted from whatever the loop is waiting on; that is the
    // normal way to stop it and is not logged.
    if (e.code() != asio::error::operation_aborted) {
      log::error("viewer_app_lib", "viewer: clipboard poll failed", {{"error", std::string(e.what())}});
    }
    // Thrown on after logging, so the task still ends as failed or aborted instead of looking like
    // a normal return.
    throw;
  } catch (const std::exception& e) {
    log::error("viewer_app_lib", "viewer: clipboard poll failed", {{"error", std::string(e.what())}});
    throw;
  }
}

}  // namespace

viewer_core::JoinHandle<void> start_clipboard_poll(asio::any_io_executor ex, ClipboardPollContext context,
                                                   ClipboardPollOutputs outputs) {
  // A strand of its own, so an abort is delivered on the task's own executor.
  asio::any_io_executor strand = asio::make_strand(ex);
  // Calling the coroutine only builds it, with its arguments moved into its frame; the first tick
  // runs once the spawned task awaits it.
  auto loop = clipboard_poll_loop(std::move(context), std::move(outputs));
  auto body = logging_failure(std::move(loop));
  return viewer_core::spawn_task(strand, std::move(body));
}

viewer_core::JoinHandle<void> start_clipboard_poll(asio::any_io_executor ex, ClipboardPollContext context,
                                                   viewer_core::QueueSender<proto::InputEvent> input,
                                                   viewer_core::QueueSender<proto::FileStreamClient> file_ops) {
  return start_clipboard_poll(std::move(ex), std::move(context), poll_outputs(std::move(input), std::move(file_ops)));
}

}  // namespace kestrova::clipboard_sync
