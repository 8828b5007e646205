#pragma once
// The demo host's file operations, on one folder: listing, the home folder (the folder
// itself), making folders, uploads written at the offsets the viewer sends and downloads
// sent as the viewer grants credit. Paths outside the folder are refused.

#include "kestrova/error.hpp"
#include "kestrova/proto/file_op.hpp"
#include "kestrova/proto/file_result.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

namespace kestrova::test_host {

class DemoFiles {
 public:
  explicit DemoFiles(std::filesystem::path root);

  // What to send back for one message of the viewer, in order.
  std::vector<proto::FileStreamServer> handle(const proto::FileStreamClient& message);

 private:
  struct Download {
    std::unique_ptr<std::ifstream> file;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };
  proto::FileOpResult run(const proto::FileOp& op);
  // The path inside the root, or nothing for one that leaves it.
  std::optional<std::filesystem::path> inside(const std::string& path) const;

  std::filesystem::path root_;
  std::map<std::uint64_t, std::unique_ptr<std::fstream>> uploads_;
  std::map<std::uint64_t, Download> downloads_;
};

}  // namespace kestrova::test_host
