/*
 * The tests run the two file commands against the harness's fake clipboard and check three things
 * together: the returned result, what the fake holds afterwards and the exact log lines. The later
 * ones interfere with the main thread instead, by dropping jobs, losing or holding answers, or
 * running a job too late, to pin down the join errors. Log text is compared whole, so rewording a
 * record in the commands breaks these tests.
 */
#include "kestrova/clipboard_sync/clipboard_file_commands.hpp"

#include "harness.hpp"

#include <gtest/gtest.h>

namespace kestrova::clipboard_sync {
namespace {

using testing::Harness;
using Lines = std::vector<std::string>;

TEST(ClipboardFileCommands, SetThenReadGivesThePathsInOrder) {
  testing::LogLines log;
  Harness h;
  // Deliberately unsorted, with a space, a non-ASCII character and a path that need not exist, to
  // show that the list passes through unchanged.
  const Lines paths = {"/tmp/b.txt", "/tmp/a b/\xc3\xa9.png", "/nowhere/c"};
  auto set = h.run(set_clipboard_files(h.clipboard(), paths));
  ASSERT_TRUE(set) << set.error().chain();
  EXPECT_EQ(h.fake->files, paths);
  // Read twice to show that reading does not use up the list.
  for (int call = 0; call < 2; ++call) {
    auto read = h.run(read_local_clipboard_files(h.clipboard()));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, paths);
  }
  EXPECT_EQ(log.lines(), (Lines{"info viewer_app_lib set_clipboard_files invoked n=3",
                                "info viewer_app_lib set_clipboard_files OK (CF_HDROP set) n=3",
                                "info viewer_app_lib read_local_clipboard_files: CF_HDROP present n=3",
                                "info viewer_app_lib read_local_clipboard_files: CF_HDROP present n=3"}));
}

// Setting no paths is a success, not an error: the old text and image go, and both records are
// written with n=0.
TEST(ClipboardFileCommands, EmptyListClearsTheClipboard) {
  testing::LogLines log;
  Harness h;
  h.fake->text = "text";
  h.fake->image = testing::image_of(1, 1, 1);
  ASSERT_TRUE(h.run(set_clipboard_files(h.clipboard(), {})));
  EXPECT_EQ(h.fake->text, std::nullopt);
  EXPECT_EQ(h.fake->image, std::nullopt);
  EXPECT_EQ(log.lines(), (Lines{"info viewer_app_lib set_clipboard_files invoked n=0",
                                "info viewer_app_lib set_clipboard_files OK (CF_HDROP set) n=0"}));
}

// Text on the clipboard is not mistaken for files. The read succeeds with an empty list, which
// differs from the failure given when no answer comes.
TEST(ClipboardFileCommands, NoFilesReadsEmptyWithoutALogRecord) {
  testing::LogLines log;
  Harness h;
  h.fake->text = "only text";
  auto read = h.run(read_local_clipboard_files(h.clipboard()));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->empty());
  EXPECT_TRUE(log.lines().empty());
}

// The clipboard is emptied before the new list is offered, so a refused write does not bring the
// old text back. The backend's message reaches the caller without the "join" prefix, since the job
// did answer.
TEST(ClipboardFileCommands, RefusedWriteFailsWithItsTextAndLeavesTheClipboardEmpty) {
  testing::LogLines log;
  Harness h;
  h.fake->text = "old";
  h.fake->fail_writes = Error("NSPasteboard writeObjects returned false");
  auto set = h.run(set_clipboard_files(h.clipboard(), {"/a", "/b"}));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), "NSPasteboard writeObjects returned false");
  EXPECT_EQ(h.fake->text, std::nullopt);
  EXPECT_EQ(log.lines(), (Lines{"info viewer_app_lib set_clipboard_files invoked n=2",
                                "warning viewer_app_lib set_clipboard_files failed error=\"NSPasteboard writeObjects "
                                "returned false\""}));
}

// Dropping the closure and losing the backend's callback both destroy the queue's sender
// unanswered, so they give the same text. A missing backend ends the same way, and a held answer
// shows the time-out.
TEST(ClipboardFileCommands, JobsTheMainThreadNeverFinishedAreJoinErrors) {
  struct Case {
    const char* name;
    bool drop_posts;
    bool lose_reads;
    const char* set_error;
    const char* read_error;
  };
  const Case cases[] = {
      {"dropped unrun", true, false, "set_clipboard_files join: the main thread dropped the job before it finished",
       "read_local_clipboard_files join: the main thread dropped the job before it finished"},
      {"read answer lost", false, true, nullptr,
       "read_local_clipboard_files join: the main thread dropped the job before it finished"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogLines log;
    Harness h;
    h.drop_posts = c.drop_posts;
    h.fake->lose_reads = c.lose_reads;
    // A null set_error skips the set half: losing read answers does not affect a set.
    if (c.set_error) {
      auto set = h.run(set_clipboard_files(h.clipboard(), {"/a"}));
      ASSERT_FALSE(set);
      EXPECT_EQ(set.error().message(), c.set_error);
      // Only the opening record is there, because a join error returns before the warning that a
      // backend failure gets.
      EXPECT_EQ(log.lines(), Lines{"info viewer_app_lib set_clipboard_files invoked n=1"});
    }
    auto read = h.run(read_local_clipboard_files(h.clipboard()));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.read_error);
  }
  {
    SCOPED_TRACE("no clipboard at all");
    Harness h;
    auto none = h.clipboard();
    none.backend = nullptr;
    EXPECT_EQ(h.run(set_clipboard_files(none, {"/a"})).error().message(),
              "set_clipboard_files join: the main thread dropped the job before it finished");
    EXPECT_FALSE(h.run(read_local_clipboard_files(none)));
  }
  // The held answer keeps its sender alive, so the queue stays open and the wait ends by the
  // limit. The text names 20 ms even if a job that had started was given a second round.
  Harness h;
  h.fake->hold_reads = true;
  h.answer_limit = std::chrono::milliseconds(20);
  auto read = h.run(read_local_clipboard_files(h.clipboard()));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(),
            "read_local_clipboard_files join: the main thread did not finish the job within 20 ms");
}

// The main thread was busy past the limit: the command has answered with its time-out,
// so the job that runs afterwards applies nothing.
TEST(ClipboardFileCommands, ASetThatTimedOutIsNeverAppliedLater) {
  Harness h;
  h.fake->files = {"/before"};
  std::vector<std::function<void()>> busy;
  // Posted jobs are only collected here, so the job is still unstarted when the 20 ms pass and the
  // wait marks it abandoned.
  MainThreadClipboard late{[&](std::function<void()> job) { busy.push_back(std::move(job)); }, h.fake,
                           std::chrono::milliseconds(20)};
  auto set = h.run(set_clipboard_files(late, {"/after"}));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), "set_clipboard_files join: the main thread did not finish the job within 20 ms");
  // The job is still in the list after the time-out: giving up does not take it back from the
  // event loop, so the job itself has to notice.
  ASSERT_EQ(busy.size(), 1u);
  // On running, the job fails to move its stage from Posted to Started and returns before touching
  // the backend, so the earlier file list stays.
  busy.front()();  // the main thread gets to it now
  EXPECT_EQ(h.fake->files, Lines{"/before"});
}

}  // namespace
}  // namespace kestrova::clipboard_sync
