#pragma once
// The demo host's file operations, on one folder: listing, the home folder (the folder
// itself), making folders, uploads written at the offsets the viewer sends and downloads
// sent as credit allows: a fresh download opens with a window of the host's own (the page
// grants credit only for chunks it has received), a resumed one waits for the viewer's
// grant. Like the test host, it reports Pressure{255} whenever a download's credit runs out
// before its end and Pressure{0} when new credit lets it go on. Paths outside the folder
// are refused.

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
  static constexpr std::uint64_t kOpeningWindow = 1024 * 1024;

  explicit DemoFiles(std::filesystem::path root, std::uint64_t opening_window = kOpeningWindow);

  // What to send back for one message of the viewer, in order.
  std::vector<proto::FileStreamServer> handle(const proto::FileStreamClient& message);

 private:
  struct Download {
    std::unique_ptr<std::ifstream> file;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t credit = 0;
    bool stalled = false;  // Pressure{255} sent, not yet lifted
  };
  proto::FileOpResult run(const proto::FileOp& op);
  // Sends what the download's credit allows, the end included; forgets a finished one.
  void pump(std::uint64_t transfer_id, std::vector<proto::FileStreamServer>& out);
  // The path inside the root, or nothing for one that leaves it.
  std::optional<std::filesystem::path> inside(const std::string& path) const;

  std::filesystem::path root_;
  std::uint64_t opening_window_;
  std::map<std::uint64_t, std::unique_ptr<std::fstream>> uploads_;
  std::map<std::uint64_t, Download> downloads_;
};

}  // namespace kestrova::test_host
