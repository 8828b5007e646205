#include "kestrova/multi_session/file_chunk_coalescer.hpp"

#include "recording_emitter.hpp"
#include "stalled_page.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <numeric>
#include <ostream>
#include <string>
#include <vector>

namespace kestrova::multi_session {
namespace {

using testing::RecordingEmitter;
using testing::StalledPage;

struct Chunk {
  std::uint64_t transfer, offset, length;
  bool eof = false;
  bool operator==(const Chunk&) const = default;
  friend void PrintTo(const Chunk& c, std::ostream* os) {
    *os << "{" << c.transfer << " @" << c.offset << " +" << c.length << (c.eof ? " eof}" : "}");
  }
};

// Bytes that say where in their transfer they belong.
std::vector<std::uint8_t> bytes_of(const Chunk& c) {
  std::vector<std::uint8_t> out(c.length);
  for (std::uint64_t i = 0; i < c.length; ++i) out[i] = static_cast<std::uint8_t>(c.transfer * 31 + c.offset + i);
  return out;
}

void send(FileChunkCoalescer& chunks, const Chunk& c) { chunks.chunk(c.transfer, c.offset, bytes_of(c), c.eof); }

// The chunk events the page got, each checked to hold exactly its transfer's bytes.
std::vector<Chunk> chunk_events(const std::vector<std::string>& got, shell::HeldChunks& held) {
  std::vector<Chunk> out;
  for (const auto& g : got) {
    const auto space = g.find(' ');
    EXPECT_EQ(g.substr(0, space), "multi-file-transfer-chunk-event");
    const auto p = nlohmann::json::parse(g.substr(space + 1));
    EXPECT_EQ(p["session_id"], "s1");
    const Chunk c{p["transfer_id"].get<std::uint64_t>(), p["offset"].get<std::uint64_t>(),
                  p["length"].get<std::uint64_t>(), p["eof"].get<bool>()};
    auto bytes = held.take(p["bytes_ref"].get<std::uint64_t>());
    EXPECT_TRUE(bytes.has_value());
    if (bytes) {
      EXPECT_EQ(*bytes, bytes_of(c)) << g;
    }
    out.push_back(c);
  }
  return out;
}

// Runs what the page was given until nothing more comes.
void run_all(StalledPage& page) {
  while (page.waiting() > 0) page.release();
}

// While the page has not run the first chunk event, the chunks that follow gather; what
// ends a gathering sends it at once, in order, and what gathered last goes when the page
// has run the events before it.
TEST(FileChunkCoalescer, ChunksGatherUntilThePageHasRunTheEventBefore) {
  struct Row {
    std::string name;
    std::vector<Chunk> sent;  // the first goes at once; a length of ~0 stands for flush()
    std::vector<Chunk> at_once;  // the events given to the page before it runs any
    std::vector<Chunk> in_all;
  };
  constexpr std::uint64_t kFlush = ~0ull;
  const std::vector<Row> rows = {
      {"contiguous chunks of one transfer", {{1, 0, 4}, {1, 4, 4}, {1, 8, 4}, {1, 12, 2, true}},
       {{1, 0, 4}}, {{1, 0, 4}, {1, 4, 10, true}}},
      {"another transfer's chunk", {{1, 0, 4}, {1, 4, 4}, {2, 0, 4}, {2, 4, 4}},
       {{1, 0, 4}, {1, 4, 4}}, {{1, 0, 4}, {1, 4, 4}, {2, 0, 8}}},
      {"a gap in the offsets", {{1, 0, 4}, {1, 4, 4}, {1, 12, 4}},
       {{1, 0, 4}, {1, 4, 4}}, {{1, 0, 4}, {1, 4, 4}, {1, 12, 4}}},
      {"the end of a transfer", {{1, 0, 4}, {1, 4, 4, true}, {1, 8, 4}},
       {{1, 0, 4}, {1, 4, 4, true}}, {{1, 0, 4}, {1, 4, 4, true}, {1, 8, 4}}},
      {"a full gathering", {{1, 0, 4}, {1, 4, 8}, {1, 12, 8}, {1, 20, 1}},
       {{1, 0, 4}, {1, 4, 16}}, {{1, 0, 4}, {1, 4, 16}, {1, 20, 1}}},
      {"a flush", {{1, 0, 4}, {1, 4, 4}, {0, kFlush, 0}, {1, 8, 4}, {0, kFlush, 0}, {0, kFlush, 0}},
       {{1, 0, 4}, {1, 4, 4}, {1, 8, 4}}, {{1, 0, 4}, {1, 4, 4}, {1, 8, 4}}},
      {"an empty last chunk", {{1, 0, 4}, {1, 4, 4}, {1, 8, 0, true}},
       {{1, 0, 4}}, {{1, 0, 4}, {1, 4, 4, true}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto page = std::make_shared<StalledPage>();
    auto held = std::make_shared<shell::HeldChunks>();
    FileChunkCoalescer chunks(page, "s1", held, {}, /*max_bytes=*/16);
    for (const auto& c : row.sent) {
      if (c.offset == kFlush) chunks.flush();
      else send(chunks, c);
    }
    const auto first = page->got();
    EXPECT_EQ(chunk_events(first, *held), row.at_once);
    run_all(*page);
    const auto all = page->got();
    EXPECT_EQ(chunk_events(std::vector(all.begin() + static_cast<long>(first.size()), all.end()), *held),
              std::vector(row.in_all.begin() + static_cast<long>(row.at_once.size()), row.in_all.end()))
        << "the rest, after the page ran the first";
    EXPECT_EQ(held->held_bytes(), 0u);
  }
}

// A page that runs each event as it comes gets each chunk as it came, in the event's
// older form when there is nowhere to hold bytes.
TEST(FileChunkCoalescer, APageThatKeepsUpGetsEveryChunkAsItCame) {
  auto page = std::make_shared<RecordingEmitter>();
  FileChunkCoalescer chunks(page, "s1", nullptr);
  chunks.chunk(3, 0, {1, 2, 3}, false);
  chunks.chunk(3, 3, {4}, true);
  const auto events = page->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, R"({"session_id":"s1","transfer_id":3,"offset":0,"bytes_b64":"AQID","eof":false})");
  EXPECT_EQ(events[1].payload, R"({"session_id":"s1","transfer_id":3,"offset":3,"bytes_b64":"BA==","eof":true})");
}

// What gathered is sent when the event before it ends, whether the page ran it or had
// gone, and also after the coalescer itself has gone.
TEST(FileChunkCoalescer, NothingGatheredIsLost) {
  for (const std::size_t failing : {0u, 1u}) {
    SCOPED_TRACE(failing ? "the page failed the first event" : "the page ran it");
    auto page = std::make_shared<StalledPage>();
    auto held = std::make_shared<shell::HeldChunks>();
    {
      FileChunkCoalescer chunks(page, "s1", held);
      send(chunks, {5, 0, 100});
      send(chunks, {5, 100, 50});
      send(chunks, {5, 150, 50, true});
    }
    page->release(failing);
    run_all(*page);
    EXPECT_EQ(chunk_events(page->got(), *held), (std::vector<Chunk>{{5, 0, 100}, {5, 100, 100, true}}));
  }
}

}  // namespace
}  // namespace kestrova::multi_session

namespace kestrova::multi_session {
namespace {

// Empty chunks cost nothing unless they end a transfer, which the page must hear of.
TEST(FileChunkCoalescer, EmptyChunksReachThePageOnlyWhenTheyEndATransfer) {
  auto page = std::make_shared<RecordingEmitter>();
  auto held = std::make_shared<shell::HeldChunks>();
  FileChunkCoalescer chunks(page, "s1", held);
  chunks.chunk(3, 0, {1, 2, 3}, false);
  for (int i = 0; i < 1000; ++i) chunks.chunk(3, 3, {}, false);
  EXPECT_EQ(page->events().size(), 1u);
  chunks.chunk(3, 3, {}, true);
  const auto events = page->events();
  ASSERT_EQ(events.size(), 2u);
  const auto last = nlohmann::json::parse(events[1].payload);
  EXPECT_EQ(last["length"], 0);
  EXPECT_EQ(last["eof"], true);
  EXPECT_EQ(held->owner_weight("s1"), 3 + 2 * shell::HeldChunks::kEntryWeight);
}

// A host that sends past what its session may hold fails the transfer whose chunk did not
// fit, and nothing else: the page's write of that ref fails with the reason, the host is
// told to cancel, the transfer's later chunks are dropped until the page starts it again,
// and another session's chunks are held as ever.
TEST(FileChunkCoalescer, AHostPastItsSessionsBoundFailsOnlyTheTransferThatDidNotFit) {
  constexpr auto w = shell::HeldChunks::kEntryWeight;
  auto held = std::make_shared<shell::HeldChunks>(shell::HeldChunks::Options{.owner_max_bytes = 2 * w + 8});
  auto page = std::make_shared<RecordingEmitter>();
  std::vector<std::uint64_t> cancelled;
  FileChunkCoalescer greedy(page, "s1", held, [&](std::uint64_t id) { cancelled.push_back(id); });
  FileChunkCoalescer quiet(page, "s2", held, [](std::uint64_t) { ADD_FAILURE() << "s2 cancelled"; });
  auto ref_of = [&](std::size_t i) {
    return nlohmann::json::parse(page->events().at(i).payload)["bytes_ref"].get<std::uint64_t>();
  };

  quiet.chunk(9, 0, std::vector<std::uint8_t>(4, 9), false);
  greedy.chunk(1, 0, std::vector<std::uint8_t>(4, 1), false);
  greedy.chunk(2, 0, std::vector<std::uint8_t>(4, 2), false);
  greedy.chunk(1, 4, std::vector<std::uint8_t>(4, 1), false);  // no room left in s1
  greedy.chunk(1, 8, std::vector<std::uint8_t>(4, 1), true);
  quiet.chunk(9, 4, std::vector<std::uint8_t>(4, 9), true);
  const auto events = page->events();
  ASSERT_EQ(events.size(), 5u) << "transfer 1's chunk after the refused one is dropped";
  EXPECT_EQ(cancelled, std::vector<std::uint64_t>{1});
  const auto refused = nlohmann::json::parse(events[3].payload);
  EXPECT_EQ(refused["transfer_id"], 1);
  EXPECT_EQ(refused["offset"], 4);
  EXPECT_EQ(refused["length"], 4);
  const auto written = held->take(refused["bytes_ref"].get<std::uint64_t>());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), over_bound_text("s1", 1, 2 * w + 8));
  EXPECT_NE(written.error().message().find("cancelled on the host"), std::string::npos);
  EXPECT_EQ(held->take(ref_of(0)).value(), std::vector<std::uint8_t>(4, 9)) << "s2 lost nothing";
  EXPECT_EQ(held->take(ref_of(4)).value(), std::vector<std::uint8_t>(4, 9));
  EXPECT_EQ(held->take(ref_of(2)).value(), std::vector<std::uint8_t>(4, 2)) << "s1's other transfer kept its bytes";

  // Written meanwhile; a transfer started again is taken again.
  EXPECT_TRUE(held->take(ref_of(1)));
  greedy.chunk(1, 0, std::vector<std::uint8_t>(4, 1), false);
  EXPECT_EQ(page->events().size(), 5u);
  greedy.restarted(1);
  greedy.chunk(1, 0, std::vector<std::uint8_t>(4, 1), false);
  ASSERT_EQ(page->events().size(), 6u);
  EXPECT_EQ(held->take(ref_of(5)).value(), std::vector<std::uint8_t>(4, 1));
}

// Closing sends what gathered at once, and nothing after it.
TEST(FileChunkCoalescer, CloseSendsWhatGatheredAndNothingAfter) {
  auto page = std::make_shared<StalledPage>();
  FileChunkCoalescer chunks(page, "s1", nullptr);
  send(chunks, {1, 0, 4});
  send(chunks, {1, 4, 4});
  chunks.close();
  EXPECT_EQ(page->got().size(), 2u);
  send(chunks, {1, 8, 4});
  run_all(*page);
  EXPECT_EQ(page->got().size(), 2u);
}

}  // namespace
}  // namespace kestrova::multi_session
