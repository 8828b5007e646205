// The demo host's files: what goes up comes back, an empty file still ends, and nothing
// outside the folder is reachable.

#include "kestrova/test_host/demo_files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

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

  fs::path root;
};

TEST_F(DemoFilesTest, UploadComesBackByCredit) {
  DemoFiles files(root);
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

  auto started = request(files, proto::FileOp::StartDownload{.transfer_id = 2, .src_path = path});
  ASSERT_EQ(std::get<proto::file_op_result::DownloadStarted>(started).total_size, data.size());
  proto::Bytes back;
  bool eof = false;
  // Credit in small grants: never more than granted, the end flagged once.
  for (int grants = 0; !eof && grants < 100; ++grants) {
    std::uint64_t sent = 0;
    for (auto& m : files.handle(Client::DownloadCredit{2, 40'000})) {
      auto& chunk = std::get<Server::DownloadChunk>(static_cast<Server::variant&>(m));
      EXPECT_EQ(chunk.offset, back.size());
      back.insert(back.end(), chunk.bytes.begin(), chunk.bytes.end());
      sent += chunk.bytes.size();
      eof = chunk.eof;
    }
    EXPECT_LE(sent, 40'000u);
  }
  EXPECT_TRUE(eof);
  EXPECT_EQ(back, data);
}

TEST_F(DemoFilesTest, EmptyFileEndsAtTheFirstCredit) {
  DemoFiles files(root);
  const auto path = (root / "empty").string();
  request(files, proto::FileOp::StartUpload{.transfer_id = 1, .dest_path = path});
  request(files, proto::FileOp::FinalizeUpload{1});
  request(files, proto::FileOp::StartDownload{.transfer_id = 2, .src_path = path});
  auto out = files.handle(Client::DownloadCredit{2, 1000});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(std::get<Server::DownloadChunk>(static_cast<Server::variant&>(out[0])).eof);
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
