// The demo host's files: what goes up comes back (a fresh download opens with the host's
// own window, then goes by credit; a resumed one waits for credit), chunks are read only
// as the stream takes them, an empty file still ends, nothing outside the folder is
// reachable, pressure follows the host's write queue and, in the held mode, stays at 255
// for the whole of every download.

#include "kestrova/test_host/demo_files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace kestrova::test_host {
namespace {

namespace fs = std::filesystem;
using Client = proto::FileStreamClient;
using Server = proto::FileStreamServer;

class DemoFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::path(::testing::TempDir()) / "kr-demo-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    root = fs::canonical(t);
  }
  void TearDown() override { fs::remove_all(root); }

  proto::FileOpResult request(DemoFiles& files, proto::FileOp op) {
    auto out = files.handle(Client::Request{{1, std::move(op)}});
    EXPECT_EQ(out.size(), 1u);
    return std::get<Server::Response>(static_cast<Server::variant&>(out.at(0))).resp.result;
  }

  // The answer to one message and then every chunk its credit allows, as the stream takes them.
  static std::vector<Server> respond(DemoFiles& files, Client message) {
    auto out = files.handle(message);
    for (auto& chunk : files.send_ready(UINT64_MAX)) out.push_back(std::move(chunk));
    return out;
  }

  // The pressure level a message reports, if it is a pressure report.
  static std::optional<std::uint8_t> pressure(const Server& message) {
    const auto* p = std::get_if<Server::Pressure>(&static_cast<const Server::variant&>(message));
    return p ? std::optional(p->level) : std::nullopt;
  }

  // The chunks among `messages` from `from` up to `to` (exclusive; 0: the end) appended to
  // `back`; how many bytes.
  static std::uint64_t take_chunks(std::vector<Server>& messages, std::size_t from, proto::Bytes& back, bool& eof,
                                   std::size_t to = 0) {
    std::uint64_t sent = 0;
    for (std::size_t i = from; i < (to == 0 ? messages.size() : to); ++i) {
      auto& chunk = std::get<Server::DownloadChunk>(static_cast<Server::variant&>(messages[i]));
      EXPECT_FALSE(eof) << "a chunk after the end";
      EXPECT_EQ(chunk.offset, back.size());
      back.insert(back.end(), chunk.bytes.begin(), chunk.bytes.end());
      sent += chunk.bytes.size();
      eof = chunk.eof;
    }
    return sent;
  }

  static const proto::FileOpResult& answer(std::vector<Server>& messages) {
    return std::get<Server::Response>(static_cast<Server::variant&>(messages.at(0))).resp.result;
  }

  fs::path root;
};

TEST_F(DemoFilesTest, UploadComesBackInTheOpeningWindowThenByCredit) {
  DemoFiles files(root, 40'000);
  const auto path = (root / "a.bin").string();
  proto::Bytes data(150'000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);

  ASSERT_TRUE(std::holds_alternative<proto::file_op_result::UploadStarted>(
      request(files, proto::FileOp::StartUpload{.transfer_id = 1, .dest_path = path, .total_size = data.size()})));
  // Chunks out of order land at their offsets.
  const proto::Bytes tail(data.begin() + 100'000, data.end()), head(data.begin(), data.begin() + 100'000);
  for (const auto& [offset, bytes] : {std::pair<std::uint64_t, proto::Bytes>{100'000, tail}, {0, head}}) {
    auto acks = files.handle(Client::UploadChunk{1, offset, bytes});
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(std::get<Server::UploadAck>(static_cast<Server::variant&>(acks[0])).written_through, offset + bytes.size());
  }
  ASSERT_TRUE(std::holds_alternative<proto::file_op_result::UploadFinalized>(
      request(files, proto::FileOp::FinalizeUpload{1})));

  // The answer first, then the opening window unasked; a viewer that has not granted
  // more yet is no load, so no pressure report.
  auto opened = respond(files, Client::Request{{1, proto::FileOp::StartDownload{.transfer_id = 2, .src_path = path}}});
  ASSERT_EQ(std::get<proto::file_op_result::DownloadStarted>(answer(opened)).total_size, data.size());
  proto::Bytes back;
  bool eof = false;
  EXPECT_EQ(take_chunks(opened, 1, back, eof), 40'000u);
  // Then credit in small grants: never more than granted, the end flagged once.
  for (int grants = 0; !eof && grants < 100; ++grants) {
    auto sent = respond(files, Client::DownloadCredit{2, 30'000});
    ASSERT_GE(sent.size(), 1u);
    EXPECT_LE(take_chunks(sent, 0, back, eof), 30'000u);
  }
  EXPECT_TRUE(eof);
  EXPECT_EQ(back, data);
  // A resumed download sends nothing before the viewer grants credit.
  auto resumed = respond(files, Client::Request{
      {2, proto::FileOp::StartDownload{.transfer_id = 3, .src_path = path, .resume_from_offset = 100'000}}});
  ASSERT_EQ(resumed.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<proto::file_op_result::DownloadStarted>(answer(resumed)));
  auto granted = respond(files, Client::DownloadCredit{3, 1000});
  ASSERT_EQ(granted.size(), 1u);
  const auto& chunk = std::get<Server::DownloadChunk>(static_cast<Server::variant&>(granted[0]));
  EXPECT_EQ(chunk.offset, 100'000u);
  EXPECT_EQ(chunk.bytes, proto::Bytes(data.begin() + 100'000, data.begin() + 101'000));
}

// However much credit the viewer grants, the host reads the file only as its stream takes
// chunks: a budget of two chunks gets two, and the rest waits for the next turn.
TEST_F(DemoFilesTest, ChunksAreReadOnlyAsTheStreamTakesThem) {
  const auto path = root / "c.bin";
  std::ofstream(path, std::ios::binary) << std::string(300'000, 'c');
  DemoFiles files(root, 1'000'000);
  auto opened = files.handle(Client::Request{{1, proto::FileOp::StartDownload{.transfer_id = 1, .src_path = path.string()}}});
  ASSERT_EQ(opened.size(), 1u) << "the answer alone";
  proto::Bytes back;
  bool eof = false;
  auto first = files.send_ready(2 * 64 * 1024);
  EXPECT_EQ(first.size(), 2u);
  take_chunks(first, 0, back, eof);
  auto rest = files.send_ready(UINT64_MAX);
  take_chunks(rest, 0, back, eof);
  EXPECT_TRUE(eof);
  EXPECT_EQ(back.size(), 300'000u);
  EXPECT_TRUE(files.send_ready(UINT64_MAX).empty()) << "nothing after the end";
}

TEST_F(DemoFilesTest, PressureFollowsTheWriteQueue) {
  DemoFiles files(root);
  constexpr std::uint64_t MiB = 1024 * 1024;
  struct Step {
    std::uint64_t queued;
    std::optional<std::uint8_t> report;  // nothing: the level last reported still holds
  };
  const Step steps[] = {
      {0, std::nullopt},                   // the viewer starts at 0
      {DemoFiles::kQuietQueue, std::nullopt},
      {DemoFiles::kQuietQueue + 1, 32},
      {DemoFiles::kQuietQueue + 2, std::nullopt},
      {4 * MiB, 128},
      {DemoFiles::kFullQueue, 255},
      {64 * MiB, std::nullopt},
      {2 * MiB, 64},
      {0, 0},
      {0, std::nullopt},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.queued);
    auto report = files.write_queue_changed(step.queued);
    EXPECT_EQ(report ? pressure(*report) : std::nullopt, step.report);
  }
}

// For tests of the viewer's slowest pace: 255 before the first chunk, nothing else
// in between however credit comes, 0 after the end (or the cancel) of the last download.
TEST_F(DemoFilesTest, HeldPressureLastsTheWholeOfEveryDownload) {
  const auto path = root / "b.bin";
  std::ofstream(path, std::ios::binary) << std::string(100'000, 'x');
  DemoFiles files(root, 10'000, FilePressure::HeldDuringDownloads);
  EXPECT_FALSE(files.write_queue_changed(64 * 1024 * 1024)) << "the queue does not count";

  auto opened = respond(files, Client::Request{{1, proto::FileOp::StartDownload{.transfer_id = 1, .src_path = path.string()}}});
  ASSERT_GE(opened.size(), 3u);
  EXPECT_EQ(pressure(opened[1]), 255);
  proto::Bytes back;
  bool eof = false;
  take_chunks(opened, 2, back, eof);
  std::vector<Server> rest;
  while (!eof && rest.size() < 1000) {
    auto sent = respond(files, Client::DownloadCredit{1, 1'000});
    ASSERT_FALSE(sent.empty());
    for (auto& m : sent) {
      if (pressure(m)) {
        rest.push_back(std::move(m));
      } else {
        std::vector<Server> one;
        one.push_back(std::move(m));
        take_chunks(one, 0, back, eof);
      }
    }
  }
  EXPECT_TRUE(eof);
  EXPECT_EQ(back.size(), 100'000u);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(pressure(rest[0]), 0);

  // Two at once: 255 from the first start, 0 only when the second one is cancelled too.
  auto first = respond(files, Client::Request{{2, proto::FileOp::StartDownload{.transfer_id = 2, .src_path = path.string()}}});
  EXPECT_EQ(pressure(first[1]), 255);
  auto second = respond(files, Client::Request{{3, proto::FileOp::StartDownload{.transfer_id = 3, .src_path = path.string()}}});
  EXPECT_FALSE(pressure(second[1]));
  auto cancelled = respond(files, Client::Request{{4, proto::FileOp::CancelTransfer{2}}});
  EXPECT_EQ(cancelled.size(), 1u);
  cancelled = respond(files, Client::Request{{5, proto::FileOp::CancelTransfer{3}}});
  ASSERT_EQ(cancelled.size(), 2u);
  EXPECT_EQ(pressure(cancelled[1]), 0);
}

TEST_F(DemoFilesTest, EmptyFileEndsRightAfterTheAnswer) {
  DemoFiles files(root);
  const auto path = (root / "empty").string();
  request(files, proto::FileOp::StartUpload{.transfer_id = 1, .dest_path = path});
  request(files, proto::FileOp::FinalizeUpload{1});
  auto out = respond(files, Client::Request{{1, proto::FileOp::StartDownload{.transfer_id = 2, .src_path = path}}});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(std::get<Server::DownloadChunk>(static_cast<Server::variant&>(out[1])).eof);
}

TEST_F(DemoFilesTest, NothingOutsideTheFolder) {
  DemoFiles files(root);
  const std::vector<std::string> outside{"/etc/passwd", (root / ".." / "x").string(), "relative/path"};
  for (const auto& path : outside) {
    SCOPED_TRACE(path);
    auto refused = request(files, proto::FileOp::StartDownload{.transfer_id = 1, .src_path = path});
    EXPECT_EQ(std::get<proto::file_op_result::Error>(refused).code, proto::FileOpErrorCode::PermissionDenied);
    refused = request(files, proto::FileOp::StartUpload{.transfer_id = 2, .dest_path = path});
    EXPECT_EQ(std::get<proto::file_op_result::Error>(refused).code, proto::FileOpErrorCode::PermissionDenied);
  }
  EXPECT_EQ(std::get<proto::file_op_result::GetHomeDir>(request(files, proto::FileOp::GetHomeDir{})).path,
            root.string());
}

}  // namespace
}  // namespace kestrova::test_host
