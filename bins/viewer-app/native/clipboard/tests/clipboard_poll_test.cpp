/*
 * Drives the clipboard poller against a fake clipboard and checks what it sends, and in what
 * order, over the input and file-op queues. The ClipboardPoll tests call tick() by hand through
 * Harness::run, which runs the io_context until it is out of work, so one tick is over before the
 * next begins. The ClipboardPollLoop tests start the repeating task with a real timer and step the
 * loop until the expected state shows. The fake's list of reads tells how far a tick got, and the
 * poller's memory of the last text and image decides what counts as new.
 */
#include "kestrova/clipboard_sync/clipboard_poll.hpp"

#include "harness.hpp"

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

namespace kestrova::clipboard_sync {
namespace {

using testing::Harness;
using testing::image_of;
using Lines = std::vector<std::string>;

// A stand-in encoder whose PNG has exactly the size asked for.
PngEncoder png_of_size(std::size_t bytes, int* calls = nullptr) {
  // The dimensions and pixels are ignored, so a case can put the PNG on either side of the cap
  // without real image data. The counter is held by pointer and must outlive the poller.
  return [bytes, calls](std::size_t, std::size_t, std::span<const std::uint8_t>) -> Result<std::vector<std::uint8_t>> {
    if (calls) ++*calls;
    return std::vector<std::uint8_t>(bytes, 0);
  };
}

// One row per edge case: what the clipboard holds before each tick, and what goes out.
struct Step {
  // Both fields overwrite the fake's before the tick, so an empty one means the clipboard holds
  // none of that kind, not that the former value stays.
  std::optional<std::string> text;
  std::optional<platform::RgbaImage> image;
  // In take_sent's form: "text:" with at most 20 characters, or "png:" with the byte count.
  Lines sent;
};

struct PollCase {
  const char* name;
  std::vector<Step> steps;
  std::size_t png_size = 100;
};

// A case gets a fresh harness and poller, but its steps share them, so what a later step sends
// depends on what the poller remembers from the earlier ones.
TEST(ClipboardPoll, EdgeCases) {
  const std::string at_cap(kClipboardTextMax, 'a');
  const std::string past_cap(kClipboardTextMax + 1, 'b');
  const auto a = image_of(4, 2, 1);
  const auto b = image_of(4, 2, 2);
  // The same 32 bytes as a (4*2*4 and 2*4*4, all of value 1) with width and height swapped, so
  // only the shape could tell the two apart.
  const auto a_reshaped = image_of(2, 4, 1);
  // The two memories differ when a value is absent. After a tick with no image, image A counts as
  // new and goes again; after a tick with no text, "x" still counts as already sent. Refused
  // values differ too: text past the cap does not replace the last text, while a PNG past the cap
  // still marks its image as seen, so it is not encoded for sending again.
  const PollCase cases[] = {
      {"text at start goes out at once, once", {{"abc", {}, {"text:abc"}}, {"abc", {}, {}}, {"abc", {}, {}}}},
      {"copying the same again sends nothing; a change and back sends both",
       {{"one", {}, {"text:one"}}, {"one", {}, {}}, {"two", {}, {"text:two"}}, {"one", {}, {"text:one"}}}},
      {"text of exactly the cap is sent", {{at_cap, {}, {"text:" + at_cap.substr(0, 20)}}, {at_cap, {}, {}}}},
      {"text past the cap never is, and the last text stays",
       {{"x", {}, {"text:x"}}, {past_cap, {}, {}}, {past_cap, {}, {}}, {"x", {}, {}}}},
      {"no text keeps the last text", {{"x", {}, {"text:x"}}, {{}, {}, {}}, {"x", {}, {}}}},
      {"image before text in one tick", {{"caption", a, {"png:100", "text:caption"}}, {"caption", a, {}}}},
      {"image A, then text, then A again: A goes twice",
       {{{}, a, {"png:100"}}, {"t", {}, {"text:t"}}, {"t", a, {"png:100"}}}},
      {"a changed image goes; the same pixels in another shape do not",
       {{{}, a, {"png:100"}}, {{}, b, {"png:100"}}, {{}, b, {}}, {{}, image_of(2, 4, 2), {}}}},
      {"reshaped A after A is unchanged", {{{}, a, {"png:100"}}, {{}, a_reshaped, {}}}},
      {"a PNG of exactly the cap is sent", {{{}, a, {"png:16777216"}}}, kClipboardImagePngMax},
      {"a PNG one byte past the cap is not, nor retried", {{{}, a, {}}, {{}, a, {}}}, kClipboardImagePngMax + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    auto poller = h.poller(png_of_size(c.png_size));
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      h.fake->text = c.steps[i].text;
      h.fake->image = c.steps[i].image;
      ASSERT_TRUE(h.run(poller.tick()));
      // take_sent empties the record, so a step is checked against its own tick alone.
      EXPECT_EQ(h.take_sent(), c.steps[i].sent);
    }
  }
}

// The limit applies to the encoded size, so a 1 by 1 image is enough: the encoder returns the cap
// plus one, 16777216 + 1 = 16777217 bytes, and the record carries that number.
TEST(ClipboardPoll, OversizedPngIsLoggedWithItsSize) {
  testing::LogLines log;
  // The record is at debug level. The level is spdlog's global setting, so it goes back to info
  // after the tick, or later tests would log at debug too.
  spdlog::set_level(spdlog::level::debug);
  Harness h;
  h.fake->image = image_of(1, 1, 9);
  auto poller = h.poller(png_of_size(kClipboardImagePngMax + 1));
  ASSERT_TRUE(h.run(poller.tick()));
  spdlog::set_level(spdlog::level::info);
  EXPECT_EQ(log.lines(), Lines{"debug viewer_app_lib viewer: local clipboard image exceeds cap; not sending bytes=16777217"});
}

TEST(ClipboardPoll, RealEncoderSendsAPngOfTheImage) {
  Harness h;
  h.fake->image = image_of(3, 2, 200);
  // With no encoder given, encode_png is empty and the poller uses its own. Decoded pixels are
  // compared, not PNG bytes, so the compression may differ. Alpha is 200 like the other channels,
  // so its survival is checked as well.
  auto poller = h.poller();
  ASSERT_TRUE(h.run(poller.tick()));
  ASSERT_EQ(h.sent.size(), 1u);
  // Each get throws on another kind of message, so this also checks that the image went by the
  // file-op queue.
  const auto& png = std::get<proto::FileStreamClient::ClipboardImage>(std::get<proto::FileStreamClient>(h.sent[0])).png;
  auto back = clipboard_image::decode_png(png);
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_EQ(back->rgba, h.fake->image->rgba);
}

// A failed encoding still marks the image as seen: the second tick finds the same pixels and does
// not call the encoder, so calls stays at 1 and there is one warning.
TEST(ClipboardPoll, FailedEncodingIsLoggedOnceAndNotRetried) {
  testing::LogLines log;
  Harness h;
  int calls = 0;
  auto poller = h.poller([&](std::size_t, std::size_t, std::span<const std::uint8_t>) -> Result<std::vector<std::uint8_t>> {
    ++calls;
    // The error has two layers, and the expected record shows just the outer one, the context, not
    // the cause beneath it.
    return Error("zlib said no").context("png write_image_data");
  });
  h.fake->image = image_of(2, 2, 5);
  h.fake->text = "t";
  ASSERT_TRUE(h.run(poller.tick()));
  ASSERT_TRUE(h.run(poller.tick()));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(h.take_sent(), Lines{"text:t"}) << "the text still goes";
  EXPECT_EQ(log.lines(), Lines{"warning viewer_app_lib viewer: PNG-encode local image failed error=\"png write_image_data\""});
}

// The poller is not told which values came from the host, so the echo is expected. It ends because
// sending "x" makes it the last text, which the third tick finds unchanged.
TEST(ClipboardPoll, HostValueEchoesBackOnce) {
  Harness h;
  auto poller = h.poller(png_of_size(10));
  h.fake->text = "mine";
  ASSERT_TRUE(h.run(poller.tick()));
  ASSERT_EQ(h.take_sent(), Lines{"text:mine"});
  // The host's "x" lands on the local clipboard; the next tick reads it as a change.
  ASSERT_TRUE(h.fake->write_text("x"));
  ASSERT_TRUE(h.run(poller.tick()));
  EXPECT_EQ(h.take_sent(), Lines{"text:x"});
  ASSERT_TRUE(h.run(poller.tick()));
  EXPECT_EQ(h.take_sent(), Lines{});
}

TEST(ClipboardPoll, UnansweredReadsForgetTheImageButKeepTheText) {
  // The three break the read at different points: the posted job is destroyed before it runs, the
  // job runs but its answer is lost, or the answer is held back past answer_limit.
  enum class Failure { JobDropped, AnswerLost, TooLate };
  const std::pair<const char*, Failure> cases[] = {
      {"job dropped unrun", Failure::JobDropped},
      {"backend lost the answer", Failure::AnswerLost},
      {"no answer within the limit", Failure::TooLate},
  };
  for (const auto& [name, failure] : cases) {
    SCOPED_TRACE(name);
    Harness h;
    // The TooLate tick has to wait this limit out, so it is far below the harness's default of two
    // seconds.
    h.answer_limit = std::chrono::milliseconds(30);
    auto poller = h.poller(png_of_size(10));
    h.fake->image = image_of(1, 1, 1);
    h.fake->text = "kept";
    // Fills both memories first, so that the failing tick has something to forget or keep.
    ASSERT_TRUE(h.run(poller.tick()));
    ASSERT_EQ(h.take_sent(), (Lines{"png:10", "text:kept"}));

    h.drop_posts = failure == Failure::JobDropped;
    h.fake->lose_reads = failure == Failure::AnswerLost;
    h.fake->hold_reads = failure == Failure::TooLate;
    // A read without an answer is not a closed queue: the tick still returns true, and polling
    // would go on.
    ASSERT_TRUE(h.run(poller.tick()));
    EXPECT_EQ(poller.last_fingerprint(), std::nullopt);
    EXPECT_EQ(poller.last_text(), "kept");
    EXPECT_TRUE(h.take_sent().empty());

    // Late answers find nobody waiting; then the image goes again, the text does not.
    h.fake->answer_pending();
    h.drop_posts = h.fake->lose_reads = h.fake->hold_reads = false;
    ASSERT_TRUE(h.run(poller.tick()));
    EXPECT_EQ(h.take_sent(), Lines{"png:10"});
  }
}

// A false from tick() means that polling should end. The three blocks close a queue at different
// points: before anything is read, at the image's send and at the text's send.
TEST(ClipboardPoll, ClosedQueuesEndTheTask) {
  {
    SCOPED_TRACE("input receiver gone before a tick: nothing is read");
    Harness h;
    h.input_open = false;
    auto poller = h.poller();
    EXPECT_FALSE(h.run(poller.tick()));
    EXPECT_TRUE(h.fake->reads.empty());
  }
  {
    SCOPED_TRACE("file-op queue closed when the image goes");
    Harness h;
    h.file_ops_open = false;
    h.fake->image = image_of(1, 1, 1);
    h.fake->text = "t";
    auto poller = h.poller(png_of_size(10));
    EXPECT_FALSE(h.run(poller.tick()));
    // The image is read and sent before the text is read, so its failed send ends the tick with
    // one read on record.
    EXPECT_EQ(h.fake->reads, Lines{"image"});
  }
  {
    SCOPED_TRACE("input queue closed when the text goes");
    Harness h;
    auto outputs = h.outputs();
    // input_closed still reports an open queue, as h.input_open is true, so the tick passes its
    // first check and the failure comes from the send itself.
    outputs.send_input = [](proto::InputEvent) { return false; };
    ClipboardPoller poller({.clipboard = h.clipboard(), .policy = h.gate}, outputs);
    h.fake->text = "t";
    EXPECT_FALSE(h.run(poller.tick()));
  }
}

TEST(ClipboardPoll, PolicyHoldsTheSyncBack) {
  testing::LogLines log;
  Harness h;
  // The harness's own gate is resolved in its constructor, so an unresolved one is needed here.
  // The poller shares it, and decide() takes effect at the next tick.
  auto gate = std::make_shared<ClipboardPolicyGate>("s9");
  ClipboardPoller poller({.clipboard = h.clipboard(), .policy = gate, .encode_png = png_of_size(10)}, h.outputs());
  h.fake->text = "secret";
  h.fake->image = image_of(1, 1, 1);

  // Not yet resolved: nothing is read or sent, and nothing is logged.
  ASSERT_TRUE(h.run(poller.tick()));
  EXPECT_TRUE(h.fake->reads.empty());
  // Resolved with allow_clipboard false: the same, every tick, logged once.
  gate->decide(false);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.run(poller.tick()));
  EXPECT_TRUE(h.fake->reads.empty());
  EXPECT_TRUE(h.take_sent().empty());
  EXPECT_FALSE(gate->may_write());
  EXPECT_EQ(log.lines(), Lines{"info viewer_app_lib viewer: clipboard sync off by the session's policy session_id=s9"});
  // A later resolution that allows it: the clipboard goes out as at a fresh start.
  gate->decide(true);
  ASSERT_TRUE(h.run(poller.tick()));
  // The held-back ticks read nothing and so remembered nothing; both values count as new.
  EXPECT_EQ(h.take_sent(), (Lines{"png:10", "text:secret"}));
  gate->decide(std::nullopt);
  EXPECT_TRUE(gate->may_send()) << "a policy that says nothing allows it";
}

// Runs the loop until `done` holds, within a bound generous for a loaded machine; a real
// clock's interval ticks slower there, so the tests wait for what they expect, not for a time.
template <typename Done>
bool run_until(boost::asio::io_context& io, Done done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  io.restart();
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    // Waits at most 5 ms for one handler, so the condition is checked after each handler and also
    // while the loop is idle.
    io.run_one_for(std::chrono::milliseconds(5));
    // An io_context that runs out of work stops, and would then return at once without running
    // what is posted later.
    if (io.stopped()) io.restart();
  }
  return done();
}

// The task: first tick at once, ends when the input receiver goes, and an abort at any
// wait (image read, text read, interval) ends it without sending what it had.
TEST(ClipboardPollLoop, FirstTickAtOnceThenEndsWhenTheSessionEnds) {
  Harness h;
  auto [input_tx, input_rx] = viewer_core::make_unbounded_queue<proto::InputEvent>();
  auto [file_tx, file_rx] = viewer_core::make_unbounded_queue<proto::FileStreamClient>();
  h.fake->text = "hello";
  auto task = start_clipboard_poll(h.io.get_executor(),
                                   {.clipboard = h.clipboard(), .policy = h.gate, .interval = std::chrono::milliseconds(5)},
                                   input_tx, file_tx);
  // A tick reads the image and then the text, so more than four reads means that a third tick has
  // begun.
  ASSERT_TRUE(run_until(h.io, [&] { return h.fake->reads.size() > 4u; })) << "it kept ticking";
  ASSERT_EQ(input_rx.size(), 1u) << "sent at once, and not again while unchanged";
  EXPECT_EQ(std::get<proto::InputEvent::ClipboardText>(*input_rx.try_receive()).text, "hello");
  EXPECT_FALSE(task.finished());
  { auto gone = std::move(input_rx); }
  // The scope above destroyed the receiver, so a later tick finds the input side closed and the
  // task returns.
  ASSERT_TRUE(run_until(h.io, [&] { return task.finished(); }));
  // Index 0 is a normal end; index 1 holds the error of a failed or aborted task.
  EXPECT_EQ(task.take().index(), 0u) << "ended by itself, not aborted";
}

TEST(ClipboardPollLoop, AFailureEndsTheTaskWithALogRecord) {
  testing::LogLines log;
  Harness h;
  auto outputs = h.outputs();
  // The exception does not escape through the io_context. It ends the task, becomes its error with
  // "task failed: " in front, and is logged without that prefix.
  outputs.send_input = [](proto::InputEvent) -> bool { throw std::runtime_error("queue broke"); };
  h.fake->text = "t";
  auto task = start_clipboard_poll(h.io.get_executor(), {.clipboard = h.clipboard(), .policy = h.gate}, outputs);
  ASSERT_TRUE(run_until(h.io, [&] { return task.finished(); }));
  EXPECT_EQ(std::get<1>(task.take()).text, "task failed: queue broke");
  EXPECT_EQ(log.lines(), Lines{"error viewer_app_lib viewer: clipboard poll failed error=\"queue broke\""});
}

TEST(ClipboardPollLoop, AbortAtEveryWait) {
  // Reads before the abort: 0 = waiting for the image, 1 = for the text, 2 = the interval.
  for (std::size_t step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    Harness h;
    auto [input_tx, input_rx] = viewer_core::make_unbounded_queue<proto::InputEvent>();
    auto [file_tx, file_rx] = viewer_core::make_unbounded_queue<proto::FileStreamClient>();
    h.fake->text = "t";
    // At steps 0 and 1 the fake keeps its answers back. At step 2 it answers at once, so the first
    // tick completes and the task goes on to wait for the interval, which at one hour cannot run
    // out during the test.
    h.fake->hold_reads = step < 2;
    auto task = start_clipboard_poll(h.io.get_executor(),
                                     {.clipboard = h.clipboard(), .policy = h.gate, .interval = std::chrono::hours(1)},
                                     input_tx, file_tx);
    // Answers the reads that come before the wanted wait: none at step 0, and the image read at
    // step 1, after which the task asks for the text.
    for (std::size_t answered = 0; answered < step && step < 2; ++answered) {
      ASSERT_TRUE(run_until(h.io, [&] { return h.fake->reads.size() == answered + 1; }));
      h.fake->answer_pending();
    }
    // Gives 1, 2 and 2 for steps 0, 1 and 2. Steps 1 and 2 have the same count and differ in
    // whether the text read has been answered.
    const std::size_t reads_before_abort = step < 2 ? step + 1 : 2u;
    ASSERT_TRUE(run_until(h.io, [&] { return h.fake->reads.size() >= reads_before_abort; }));
    ASSERT_EQ(h.fake->reads.size(), reads_before_abort);
    ASSERT_FALSE(task.finished());
    task.abort();
    ASSERT_TRUE(run_until(h.io, [&] { return task.finished(); }));
    EXPECT_EQ(task.take().index(), 1u) << "aborted";
    h.fake->answer_pending();  // answers after the abort go nowhere
    // The loop may have stopped when the task ended. After the restart, poll() runs whatever the
    // late answers posted, without waiting, so a wrongly resumed tick would show in the queue
    // below.
    h.io.restart();
    h.io.poll();
    // Just step 2 got through a tick before the abort, so its text alone was queued.
    EXPECT_EQ(input_rx.size(), step == 2 ? 1u : 0u);
  }
}

}  // namespace
}  // namespace kestrova::clipboard_sync
