/*
 * Drives VideoForwarder, ChunkQueue and native_decode_loop and checks both ways a chunk can take.
 * With native decoding off, a chunk pushed into the sink becomes a JSON text on the page's
 * channel; with it on, the chunk is decoded and comes back to a frame-server client as a byte
 * count followed by a JPEG. PageChannel plays the page and withholds its delivery callbacks to
 * build up a backlog. Background threads are followed through their log lines, which the tests
 * poll.
 */
#include "kestrova/video_forward/video_forwarder.hpp"

#include "frame_server_client.hpp"
#include "kestrova/codec/testing/h264_test_stream.hpp"
#include "kestrova/codec/testing/picture_check.hpp"
#include "kestrova/test_support/log_capture.hpp"
#include "kestrova/video_forward/native_decode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <numeric>
#include <thread>

namespace kestrova::video_forward {
namespace {

using namespace std::chrono_literals;
using codec::testing::H264TestStream;
using testing::FrameServerFixture;
using testing::PageClient;
using testing::wire_count;
using viewer_core::VideoChunk;

// As the engine hands a chunk on: still behind the host frame's 16-byte header, which
// the decoder must neither see nor count.
VideoChunk to_chunk(const codec::testing::AccessUnit& au, std::uint64_t pts) {
  // If these 16 bytes were counted, the totals in the decode tests would come out too large by 16
  // for each chunk.
  viewer_core::FrameBytes frame(16, 0xEE);
  frame.insert(frame.end(), au.bytes.begin(), au.bytes.end());
  return {std::move(frame), 16, pts, au.keyframe};
}

// What the page's channel received, with deliveries held back until release().
class PageChannel {
 public:
  shell::Channel channel() {
    // The lambda keeps a pointer to this object. The tests declare their PageChannel before the
    // forwarder, so the page is destroyed after it.
    return shell::Channel(1, [this](std::string text, shell::Channel::Delivered delivered) {
      std::lock_guard lock(mutex_);
      texts_.push_back(std::move(text));
      held_.push_back(std::move(delivered));
    });
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  void release() {
    // The callbacks are swapped out under the lock and run after it is dropped: one that leads to
    // another send would come back to the lambda above and lock the same mutex again. The swap
    // also leaves held_ empty, so no callback runs twice.
    std::vector<shell::Channel::Delivered> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    for (auto& d : held) d();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
  std::vector<shell::Channel::Delivered> held_;
};

std::size_t count_lines(const test_support::LogCapture& log, std::string_view text) {
  const auto lines = log.lines();
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// Returns true once at least n lines match, or false after 5 seconds. It cannot show that there
// are too many; for an exact number the tests call count_lines.
bool wait_for_lines(const test_support::LogCapture& log, std::string_view text, std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (count_lines(log, text) < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The flag is never set here, so this is also the default path. The empty chunk checks that a
// chunk without bytes still sends a message.
TEST(VideoForwarder, FlagOffSendsOnVideoJson) {
  PageChannel page;
  FrameServerFixture server;
  VideoForwarder forwarder({.session_id = "s", .on_video = page.channel(), .frame_server = server.state()});
  auto sink = forwarder.make_sink();
  (*sink)(VideoChunk{{0x00, 0x01, 0x02}, 5, true});
  (*sink)(VideoChunk{{}, 6, false});
  EXPECT_EQ(page.texts(), (std::vector<std::string>{R"({"data_b64":"AAEC","keyframe":true,"pts_us":5})",
                                                    R"({"data_b64":"","keyframe":false,"pts_us":6})"}));
}

// Nothing is delivered before release(), so chunks 1 and 2 fill the 16 bytes and chunk 3 would
// make 24. The limits of 100 messages and one hour stay out of reach, which leaves the bytes alone
// to decide. Chunk 5 finds room but builds on pictures the page never got.
TEST(VideoForwarder, ASlowPageLosesChunksToTheNextKeyframeAndTheHostIsAskedForOne) {
  test_support::LogCapture log("%l %n %v");
  PageChannel page;
  FrameServerFixture server;
  int keyframe_requests = 0;
  // Room for two 4-byte chunks ("AAAAAA==" is 8 characters of base64 each).
  VideoForwarder forwarder({.session_id = "s",
                            .on_video = page.channel(),
                            .frame_server = server.state(),
                            .request_keyframe = [&] { ++keyframe_requests; },
                            .page_backlog = {.messages = 100, .bytes = 16, .age = 1h}});
  auto sink = forwarder.make_sink();
  auto send = [&](bool keyframe, std::uint64_t pts) { (*sink)(VideoChunk{{0, 0, 0, 0}, pts, keyframe}); };
  send(true, 1);
  send(false, 2);
  send(false, 3);  // full: dropped, host asked
  send(false, 4);  // dropped
  page.release();
  send(false, 5);  // room again, but not a keyframe: dropped
  send(true, 6);
  send(false, 7);
  std::vector<std::string> pts;
  for (const auto& t : page.texts()) pts.push_back(nlohmann::json::parse(t)["pts_us"].dump());
  EXPECT_EQ(pts, (std::vector<std::string>{"1", "2", "6", "7"}));
  // Chunks 3, 4 and 5 are all dropped, yet they bring one request and one log line between them.
  EXPECT_EQ(keyframe_requests, 1);
  EXPECT_EQ(count_lines(log, "video channel backlog full; dropping to next keyframe"), 1u);
}

// The page stops running messages (a blocked main thread) while the host goes on: a few
// frames wait, whatever their size, and the host is asked for a keyframe; once the page
// runs again it asks again, and the keyframe and the pictures after it reach the page.
TEST(VideoForwarder, AStoppedPageHoldsFewFramesAndResumesAtAKeyframe) {
  PageChannel page;
  FrameServerFixture server;
  std::atomic<int> requests{0};
  VideoForwarder forwarder({.session_id = "s",
                            .on_video = page.channel(),
                            .frame_server = server.state(),
                            .request_keyframe = [&] { ++requests; }});
  auto sink = forwarder.make_sink();
  std::uint64_t pts = 0;
  auto send = [&](bool keyframe) { (*sink)(VideoChunk{viewer_core::FrameBytes(20'000, 1), ++pts, keyframe}); };
  // The sink sees keyframes at 0 and 300; the second must not get past the message limit either.
  for (int i = 0; i < 600; ++i) send(i % 300 == 0);  // 12 MB, never run
  EXPECT_LE(page.texts().size(), kDefaultPageBacklog.messages);
  EXPECT_GE(requests.load(), 1);

  page.release();
  // Read after release(), so the loop below waits for a request made while the page runs again. It
  // sends no keyframe, since that would end the gap before the request came.
  const int asked = requests.load();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (requests.load() == asked && std::chrono::steady_clock::now() < deadline) {
    send(false);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(requests.load(), asked) << "the running page waits for a keyframe: the host is asked (once a second)";
  // Taking the size here makes the checks independent of how many texts the backlog let through.
  // The two sends raise pts twice, so the keyframe carries pts - 1.
  const std::size_t before = page.texts().size();
  send(true);
  send(false);
  const auto texts = page.texts();
  ASSERT_EQ(texts.size(), before + 2);
  EXPECT_EQ(nlohmann::json::parse(texts[before])["pts_us"], pts - 1);
  EXPECT_EQ(nlohmann::json::parse(texts[before])["keyframe"], true);
  EXPECT_EQ(nlohmann::json::parse(texts[before + 1])["pts_us"], pts);
}

TEST(ChunkQueue, AFullOrStaleQueueRefusesAndADiscardMakesRoom) {
  // Times are passed in as t0 plus an offset, so the age limit is tested without sleeping.
  const auto t0 = ChunkQueue::Clock::now();
  ChunkQueue by_count(2, 1h);
  ASSERT_EQ(by_count.try_push(VideoChunk{{1}, 1, true}, t0), ChunkQueue::Offer::Accepted);
  ASSERT_EQ(by_count.try_push(VideoChunk{{2}, 2, false}, t0), ChunkQueue::Offer::Accepted);
  VideoChunk third{{3}, 3, false};
  // std::move is only a cast: a try_push that refuses must leave the chunk unmoved.
  EXPECT_EQ(by_count.try_push(std::move(third), t0), ChunkQueue::Offer::Full);
  EXPECT_EQ(third.pts_us, 3u) << "a refused chunk stays with the caller";

  ChunkQueue by_age(8, 250ms);
  ASSERT_EQ(by_age.try_push(VideoChunk{{1}, 1, true}, t0), ChunkQueue::Offer::Accepted);
  // Only one of eight places is taken, but the waiting chunk is 251 ms old against a limit of 250
  // ms, so age alone refuses this one.
  EXPECT_EQ(by_age.try_push(VideoChunk{{2}, 2, false}, t0 + 251ms), ChunkQueue::Offer::Full);
  by_age.discard();
  EXPECT_TRUE(by_age.empty());
  EXPECT_EQ(by_age.try_push(VideoChunk{{4}, 4, true}, t0 + 300ms), ChunkQueue::Offer::Accepted);
  EXPECT_EQ(by_age.try_pop()->pts_us, 4u);
}

TEST(VideoForwarder, FlagOnJpegsReachTheClientCountingWireBytesFromTheKeyframe) {
  test_support::LogCapture log("%l %n %v");
  FrameServerFixture server;
  PageClient client(*server.state(), "s");
  PageChannel page;
  VideoForwarder forwarder({.session_id = "s", .on_video = page.channel(), .frame_server = server.state()});
  forwarder.set_native_decode(true);
  auto sink = forwarder.make_sink();

  auto stream = H264TestStream::open({.width = 1366, .height = 768, .keyframe_interval = 4});
  ASSERT_TRUE(stream) << stream.error().chain();
  std::vector<codec::testing::AccessUnit> units;
  for (int i = 0; i < 8; ++i) {
    auto au = stream->next();
    ASSERT_TRUE(au);
    units.push_back(std::move(*au));
  }
  ASSERT_TRUE(units[0].keyframe && units[4].keyframe && !units[1].keyframe);
  // Start mid-GOP: units 1..3 come before any keyframe and are neither decoded nor counted.
  std::uint64_t expected = 0;
  // With a keyframe every 4 units, unit 4 is the first that can be decoded here, so units 4 to 7
  // make up the expected sum.
  for (int i = 1; i < 8; ++i) {
    if (i >= 4) expected += units[i].bytes.size();
    (*sink)(to_chunk(units[i], i));  // seven chunks: the queue of eight never overflows
  }

  std::uint64_t counted = 0;
  // Bytes are added up and messages are not counted, so the test does not depend on one message
  // per chunk. A sum that is too large also ends the loop and is caught by the EXPECT_EQ after it.
  while (counted < expected) {
    auto message = client.next();
    ASSERT_TRUE(message) << "counted " << counted << " of " << expected;
    ASSERT_GT(message->size(), 4u);
    counted += wire_count(*message);
    auto jpeg = codec::testing::decode_jpeg(std::span(*message).subspan(4));
    ASSERT_TRUE(jpeg) << jpeg.error().chain();
    // At a width of 1280, 768 rows become 768 * 1280 / 1366, about 719.6; the expected height is
    // the even number below, 718.
    EXPECT_EQ((*jpeg)->width, 1280);
    EXPECT_EQ((*jpeg)->height, 718);
  }
  EXPECT_EQ(counted, expected);
  EXPECT_TRUE(page.texts().empty());
  sink.reset();
  EXPECT_TRUE(wait_for_lines(log, "native decode fallback: encode loop ended", 1));
}

TEST(VideoForwarder, FlagOffThenOnReusesTheThreadsAndDroppingTheSinkEndsThem) {
  test_support::LogCapture log("%l %n %v");
  FrameServerFixture server;
  PageChannel page;
  VideoForwarder forwarder({.session_id = "s", .on_video = page.channel(), .frame_server = server.state()});
  auto sink = forwarder.make_sink();
  // Six units are fed in all, so with an interval of 100 only the first is a keyframe. A decoder
  // started anew when the flag returns would have none to begin with.
  auto stream = H264TestStream::open({.width = 320, .height = 240, .keyframe_interval = 100});
  ASSERT_TRUE(stream);
  auto feed = [&](int n) {
    for (int i = 0; i < n; ++i) {
      auto au = stream->next();
      ASSERT_TRUE(au);
      (*sink)(to_chunk(*au, stream->frames_made()));
    }
  };

  forwarder.set_native_decode(true);
  feed(2);
  // Waiting here makes sure the decoder is running before the flag goes off.
  ASSERT_TRUE(wait_for_lines(log, "native decode fallback: software decoder started", 1));
  forwarder.set_native_decode(false);
  feed(2);
  EXPECT_EQ(page.texts().size(), 2u);
  forwarder.set_native_decode(true);
  feed(2);
  // Once a client connects it gets the newest picture: the decoder went on without a keyframe.
  PageClient client(*server.state(), "s");
  auto message = client.next();
  ASSERT_TRUE(message);
  EXPECT_GT(wire_count(*message), 0u);
  // The wait above proves at least one start; this proves there was no second.
  EXPECT_EQ(count_lines(log, "native decode fallback: software decoder started"), 1u);
  EXPECT_EQ(count_lines(log, "native decode fallback: decode error"), 0u);

  sink.reset();
  EXPECT_TRUE(wait_for_lines(log, "native decode fallback: decoder loop ended", 1));
  EXPECT_TRUE(wait_for_lines(log, "native decode fallback: encode loop ended", 1));
}

TEST(VideoForwarder, WithoutAnH264DecoderEachChunkFindingTheQueueGoneStartsAnotherThread) {
  test_support::LogCapture log("%l %n %v");
  FrameServerFixture server;
  PageChannel page;
  VideoForwarder forwarder({.session_id = "s",
                            .on_video = page.channel(),
                            .frame_server = server.state(),
                            .find_decoder = [](AVCodecID) -> const AVCodec* { return nullptr; }});
  forwarder.set_native_decode(true);
  auto sink = forwarder.make_sink();
  // A chunk that lands while the failed thread still winds down goes with it, so chunks keep
  // coming until the next thread has said it failed, as a stream's would.
  std::uint64_t pts = 0;
  // Each round pushes chunks until one more init failure is logged, with a new 5-second limit. The
  // lookup above always returns null, so no round can get a decoder.
  for (std::size_t started = 1; started <= 3; ++started) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (count_lines(log, "native decode fallback: decoder init failed") < started) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "thread " << started << " never started";
      (*sink)(VideoChunk{{0, 0, 0, 1, 0x65}, pts++, true});
      std::this_thread::sleep_for(10ms);
    }
  }
  EXPECT_EQ(count_lines(log, "software decoder started"), 0u);
}

// The decode thread alone, its queue filled before it runs, as when it falls behind.
TEST(NativeDecodeLoop, ANinthChunkIsLostAndDecodingResumesAtTheNextKeyframe) {
  test_support::LogCapture log("%l %n %v");
  FrameServerFixture server;
  PageClient client(*server.state(), "s");
  auto stream = H264TestStream::open({.width = 320, .height = 240, .keyframe_interval = 10});
  ASSERT_TRUE(stream);
  std::vector<codec::testing::AccessUnit> units;
  for (int i = 0; i < 22; ++i) units.push_back(*stream->next());
  ASSERT_TRUE(units[10].keyframe && units[20].keyframe);

  auto chunks = std::make_shared<ChunkQueue>();
  auto behind = std::make_shared<std::atomic<bool>>(false);
  // Units 1..8 wait; the ninth offered (unit 9) finds the queue full.
  for (int i = 1; i <= 8; ++i) ASSERT_EQ(chunks->try_push(to_chunk(units[i], i)), ChunkQueue::Offer::Accepted);
  // Unit 9 is lost here, and unit 10, a keyframe, is never offered, so unit 20 is the first from
  // which decoding can resume.
  ASSERT_EQ(chunks->try_push(to_chunk(units[9], 9)), ChunkQueue::Offer::Full);
  // Set before the thread starts, so the loop learns of the loss while units 1 to 8 are still
  // queued.
  behind->store(true);
  // What the lambda refers to is declared before the jthread, which joins when destroyed, so it
  // outlives the thread.
  std::jthread decode([&] { native_decode_loop({chunks, server.state(), "s", behind}); });

  // Units 1..8 are taken but not decoded, nor are units 11..19, which arrive before unit
  // 20 (a keyframe): only 20 and 21 count.
  for (int i = 11; i <= 21; ++i) {
    while (chunks->try_push(to_chunk(units[i], i)) == ChunkQueue::Offer::Full) std::this_thread::sleep_for(1ms);
  }
  const std::uint64_t expected = units[20].bytes.size() + units[21].bytes.size();
  std::uint64_t counted = 0;
  while (counted < expected) {
    auto message = client.next();
    ASSERT_TRUE(message) << "counted " << counted << " of " << expected;
    counted += wire_count(*message);
  }
  EXPECT_EQ(counted, expected);
  // The push loop above tries again on Full and leaves the flag alone, so waiting for room is not
  // a second loss.
  EXPECT_EQ(count_lines(log, "behind the wire \u2014 dropping to next keyframe"), 1u);
  chunks->close_producer();
  EXPECT_TRUE(wait_for_lines(log, "native decode fallback: encode loop ended", 1));
}

}  // namespace
}  // namespace kestrova::video_forward
