#pragma once
// A log file bounded on disk: when a record would take viewer.log past its size, it
// becomes viewer.1.log (the older one viewer.2.log) and a new viewer.log starts. Records go
// straight to the descriptor, so a crash loses nothing that was logged, and a record
// longer than the cap is cut, with a marker saying how long it was.
//
// When the file cannot be opened or written (a full disk, no descriptors left) the records
// of that time reach the console only: the failure is told on `complaints` once, and each
// later record tries the file again, so file logging resumes by itself. A full viewer.log
// that cannot be moved aside is not written past its size either: its records reach the
// console only, and the rotation is tried again once kFullRetry has passed.
//
//   auto file = RotatingLogFile::open(folder / "viewer.log", {}, open_appending, stderr);

#include "kestrova/error.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrova::app {

struct LogFileLimits {
  std::size_t max_file_bytes = 10 * 1024 * 1024;
  std::size_t max_files = 3;
  // One record, its time and level included; never more than max_file_bytes.
  std::size_t max_record_bytes = 64 * 1024;
};

// Opens a log file for appending, creating it when missing; answers the descriptor.
using LogFileOpener = std::function<Result<int>(const std::filesystem::path&)>;
using LogFileClock = std::function<std::chrono::steady_clock::time_point()>;

class RotatingLogFile final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static constexpr std::chrono::steady_clock::duration kFullRetry = std::chrono::seconds(1);

  // Fails with the opener's error when the file does not open now.
  static Result<std::shared_ptr<RotatingLogFile>> open(std::filesystem::path path, LogFileLimits limits,
                                                       LogFileOpener opener, std::FILE* complaints,
                                                       LogFileClock clock = std::chrono::steady_clock::now);

  RotatingLogFile(std::filesystem::path path, LogFileLimits limits, LogFileOpener opener, std::FILE* complaints,
                  int fd, LogFileClock clock = std::chrono::steady_clock::now);
  ~RotatingLogFile() override;
  RotatingLogFile(const RotatingLogFile&) = delete;
  RotatingLogFile& operator=(const RotatingLogFile&) = delete;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  bool reopen();
  // True once viewer.log has room for `needed` more bytes.
  bool make_room(std::size_t needed);
  bool rotate();
  void cut_to_cap(spdlog::memory_buf_t& record) const;
  std::filesystem::path numbered(std::size_t index) const;
  void close_file();
  void complain(const std::string& what);

  const std::filesystem::path path_;
  const LogFileLimits limits_;
  const LogFileOpener opener_;
  std::FILE* const complaints_;
  const LogFileClock clock_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  // Told once per outage: set by a failure, cleared by the next record the file takes.
  bool failing_ = false;
  bool told_rename_failure_ = false;
  // viewer.log is full and would not move aside: no rotation is tried before then.
  std::optional<std::chrono::steady_clock::time_point> full_until_;
};

}  // namespace kestrova::app
