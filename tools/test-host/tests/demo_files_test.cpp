// The demo host's files: what goes up comes back (a fresh download opens with the host's
// own window, then goes by credit under the host's pressure rule; a resumed one waits for
// credit), an empty file still
// ends, and nothing outside the folder is reachable.

#include "kestrova/test_host/demo_files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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

  // The answer first, then the opening window unasked.
  auto opened = files.handle(Client::Request{{1, proto::FileOp::StartDownload{.transfer_id = 2, .src_path = path}}});
  ASSERT_EQ(std::get<proto::file_op_result::DownloadStarted>(answer(opened)).total_size, data.size());
  proto::Bytes back;
  bool eof = false;
  // The window used up before the end: full pressure, as the last word.
  ASSERT_EQ(pressure(opened.back()), 255);
  EXPECT_EQ(take_chunks(opened, 1, back, eof, opened.size() - 1), 40'000u);
  // Then credit in small grants: the pressure lifted first, never more than granted, full
  // pressure again whenever the grant is used up before the end, the end flagged once.
  for (int grants = 0; !eof && grants < 100; ++grants) {
    auto sent = files.handle(Client::DownloadCredit{2, 30'000});
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(pressure(sent.front()), 0);
    const bool stalls = pressure(sent.back()) == 255;
    EXPECT_LE(take_chunks(sent, 1, back, eof, stalls ? sent.size() - 1 : sent.size()), 30'000u);
    EXPECT_NE(stalls, eof);
  }
  EXPECT_TRUE(eof);
  EXPECT_EQ(back, data);
  // A resumed download sends nothing before the viewer grants credit.
  auto resumed = files.handle(Client::Request{
      {2, proto::FileOp::StartDownload{.transfer_id = 3, .src_path = path, .resume_from_offset = 100'000}}});
  ASSERT_EQ(resumed.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<proto::file_op_result::DownloadStarted>(answer(resumed)));
  auto granted = files.handle(Client::DownloadCredit{3, 1000});
  ASSERT_EQ(granted.size(), 2u);
  EXPECT_EQ(pressure(granted[1]), 255);
  const auto& chunk = std::get<Server::DownloadChunk>(static_cast<Server::variant&>(granted[0]));
  EXPECT_EQ(chunk.offset, 100'000u);
  EXPECT_EQ(chunk.bytes, proto::Bytes(data.begin() + 100'000, data.begin() + 101'000));
}

TEST_F(DemoFilesTest, EmptyFileEndsRightAfterTheAnswer) {
  DemoFiles files(root);
  const auto path = (root / "empty").string();
  request(files, proto::FileOp::StartUpload{.transfer_id = 1, .dest_path = path});
  request(files, proto::FileOp::FinalizeUpload{1});
  auto out = files.handle(Client::Request{{1, proto::FileOp::StartDownload{.transfer_id = 2, .src_path = path}}});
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
