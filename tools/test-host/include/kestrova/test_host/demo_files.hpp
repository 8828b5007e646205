#pragma once
// The demo host's file operations, on one folder: listing, the home folder (the folder
// itself), making folders, uploads written at the offsets the viewer sends and downloads
// sent as credit allows: a fresh download opens with a window of the host's own (the page
// grants credit only for chunks it has received), a resumed one waits for the viewer's
// grant. Paths outside the folder are refused.
//
// Pressure is the host's own load: how much waits in its write queue (what it has to send
// the viewer), reported when the level changes; credit the viewer has not granted yet is
// no load. With FilePressure::HeldDuringDownloads it reports 255 from the start of every
// download to its end instead (and 0 once no download is left), for tests of the viewer's
// slowest pace.

#include "kestrova/error.hpp"
#include "kestrova/proto/file_op.hpp"
#include "kestrova/proto/file_result.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kestrova::test_host {

enum class FilePressure { FromWriteQueue, HeldDuringDownloads };

class DemoFiles {
 public:
  static constexpr std::uint64_t kOpeningWindow = 8 * 1024 * 1024;
  // Up to this much waiting to go out is no load; from kFullQueue on the level is 255.
  static constexpr std::uint64_t kQuietQueue = 1024 * 1024;
  static constexpr std::uint64_t kFullQueue = 8 * 1024 * 1024;

  explicit DemoFiles(std::filesystem::path root, std::uint64_t opening_window = kOpeningWindow,
                     FilePressure pressure = FilePressure::FromWriteQueue);

  // What to send back for one message of the viewer, in order; download chunks come from
  // send_ready.
  std::vector<proto::FileStreamServer> handle(const proto::FileStreamClient& message);

  // Up to `budget` bytes of download chunks the viewer's credit allows, read from the files
  // only now: the host reads as its stream takes the bytes, so credit is never load.
  std::vector<proto::FileStreamServer> send_ready(std::uint64_t budget);

  // The pressure report due now that `queued` bytes wait in the write queue, or nothing
  // when the level it reported last still holds (and always nothing in the held mode).
  std::optional<proto::FileStreamServer> write_queue_changed(std::uint64_t queued);
  static std::uint8_t pressure_for_queue(std::uint64_t queued);

 private:
  struct Download {
    std::unique_ptr<std::ifstream> file;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t credit = 0;
  };
  proto::FileOpResult run(const proto::FileOp& op);
  // In the held mode: 255 while a download runs, 0 once none is left.
  void hold_pressure(std::vector<proto::FileStreamServer>& out);
  // The path inside the root, or nothing for one that leaves it.
  std::optional<std::filesystem::path> inside(const std::string& path) const;

  std::filesystem::path root_;
  std::uint64_t opening_window_;
  FilePressure pressure_;
  std::uint8_t reported_level_ = 0;  // the viewer starts at 0
  std::map<std::uint64_t, std::unique_ptr<std::fstream>> uploads_;
  std::map<std::uint64_t, Download> downloads_;
};

}  // namespace kestrova::test_host
