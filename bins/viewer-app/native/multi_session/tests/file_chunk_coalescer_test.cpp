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
    FileChunkCoalescer chunks(page, "s1", held, /*max_bytes=*/16);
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
