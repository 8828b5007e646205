/*
 * Drives an event filter that feeds a page which runs nothing until told to, and compares what got
 * through with what was held back or replaced. Lossy events share a limited number of places,
 * taken when sent and freed when the page runs them, while file and session events pass
 * regardless. Each test emits first, reads the page's list, then releases it and reads what
 * follows.
 */
#include "kestrova/multi_session/lossy_event_filter.hpp"

#include "stalled_page.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace kestrova::multi_session {
namespace {

using testing::StalledPage;

using namespace std::chrono_literals;

// Matches on the front of the text, since a stalled page records an event as its name, a space and
// its payload. Arrival order is kept.
std::vector<std::string> named(const std::vector<std::string>& got, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& g : got)
    if (g.starts_with(prefix)) out.push_back(g);
  return out;
}

TEST(LossyEventFilter, AStalledPageHoldsABoundedBacklogAndGetsTheCurrentCursorWhenItResumes) {
  auto page = std::make_shared<StalledPage>();
  // Four small messages stay far below the byte limit and an hour does not pass, so the message
  // count is the limit that bites.
  LossyEventFilter filter(page, {.messages = 4, .bytes = 1 << 20, .age = 1h});
  int ended = 0, failed = 0;
  auto count = [&](Result<void> r) {
    // Dropped and replaced events must report too, and as successes.
    ++ended;
    failed += !r;
  };
  std::vector<std::string> kept;
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(i);
    filter.emit_json_text("multi-audio-event", R"({"pts_us":)" + n + "}", count);
    if (i % 10 == 0) {
      filter.emit_json_text("multi-file-op-event", R"({"request_id":)" + n + "}", count);
      kept.push_back(R"(multi-file-op-event {"request_id":)" + n + "}");
    }
    if (i % 7 == 0) filter.emit_json_text("multi-cursor-image-event", R"({"png":)" + n + "}", count);
    filter.emit_json_text("multi-cursor-position-event", R"({"x":)" + n + "}", count);
  }
  filter.emit_json_text("multi-session-event", R"({"status":"reconnecting"})", count);
  kept.push_back(R"(multi-session-event {"status":"reconnecting"})");

  // Four lossy events reached the page; everything else that cannot be lost did, in order.
  const auto got = page->got();
  EXPECT_EQ(got.size(), 4 + kept.size());
  // The session event was added to kept last, so leaving off the final element leaves the file
  // events.
  EXPECT_EQ(named(got, "multi-file-op-event"), std::vector(kept.begin(), kept.end() - 1));
  EXPECT_EQ(named(got, "multi-session-event"), std::vector<std::string>{kept.back()});
  EXPECT_EQ(got.size(), page->waiting());

  // Running the first four lossy events frees their places: the newest cursor picture and
  // position go then, and nothing older.
  page->release();
  const auto after = page->got();
  EXPECT_EQ(std::vector(after.begin() + static_cast<long>(got.size()), after.end()),
            (std::vector<std::string>{R"(multi-cursor-image-event {"png":994})",
                                      R"(multi-cursor-position-event {"x":999})"}));
  page->release(1);
  EXPECT_EQ(page->got().size(), after.size()) << "nothing more waits";
  // Every event's outcome ran once; only the one the page failed is a failure.
  const int emitted = 1000 + 100 + 143 + 1000 + 1;
  // Pictures go out for 0, 7, up to 994, which makes 143; the sum is 2244.
  EXPECT_EQ(ended, emitted);
  EXPECT_EQ(failed, 1);
}

TEST(LossyEventFilter, AShapeAfterAWaitingPictureReplacesIt) {
  auto page = std::make_shared<StalledPage>();
  // With one place, the position takes it and the picture has to wait. The shape then takes over
  // the picture's turn, so the picture is never sent.
  LossyEventFilter filter(page, {.messages = 1, .bytes = 1 << 20, .age = 1h});
  filter.emit_json_text("cursor-position-event", R"({"x":1})", nullptr);
  filter.emit_json_text("cursor-image-event", R"({"png":[1]})", nullptr);
  filter.emit_json_text("cursor-event", R"({"cursor":"text"})", nullptr);
  page->release();
  EXPECT_EQ(page->got(), (std::vector<std::string>{R"(cursor-position-event {"x":1})",
                                                   R"(cursor-event {"cursor":"text"})"}));
}

}  // namespace
}  // namespace kestrova::multi_session
