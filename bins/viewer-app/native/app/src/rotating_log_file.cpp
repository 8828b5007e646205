#include "kestrova/app/rotating_log_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace kestrova::app {

namespace fs = std::filesystem;

namespace {

std::uint64_t size_of(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// What reached the file: all of it unless a write failed part-way, errno telling why.
std::size_t write_all(int fd, const char* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t wrote = ::write(fd, data + done, n - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      if (wrote == 0) errno = EIO;
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return done;
}

}  // namespace

Result<std::shared_ptr<RotatingLogFile>> RotatingLogFile::open(fs::path path, LogFileLimits limits,
                                                               LogFileOpener opener, std::FILE* complaints,
                                                               LogFileClock clock) {
  KR_TRY(const int fd, opener(path));
  return std::make_shared<RotatingLogFile>(std::move(path), limits, std::move(opener), complaints, fd,
                                           std::move(clock));
}

RotatingLogFile::RotatingLogFile(fs::path path, LogFileLimits limits, LogFileOpener opener, std::FILE* complaints,
                                 int fd, LogFileClock clock)
    : path_(std::move(path)), limits_(limits), opener_(std::move(opener)), complaints_(complaints),
      clock_(std::move(clock)), fd_(fd), size_(size_of(fd)) {}

RotatingLogFile::~RotatingLogFile() { close_file(); }

void RotatingLogFile::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t record;
  formatter_->format(msg, record);
  cut_to_cap(record);
  if (fd_ < 0 && !reopen()) return;
  if (!make_room(record.size())) return;
  const std::size_t wrote = write_all(fd_, record.data(), record.size());
  const int err = errno;
  size_ += wrote;  // a record cut short still takes its room
  if (wrote < record.size()) {
    complain(std::error_code(err, std::system_category()).message());
    return;
  }
  failing_ = false;
}

bool RotatingLogFile::make_room(std::size_t needed) {
  if (size_ == 0 || size_ + needed <= limits_.max_file_bytes) return true;
  const auto now = clock_();
  if (full_until_ && now < *full_until_) return false;
  full_until_.reset();
  if (rotate()) return true;
  // Trying again at every record would cost each one a round of renames for nothing.
  if (fd_ >= 0) full_until_ = now + kFullRetry;
  return false;
}

bool RotatingLogFile::reopen() {
  auto fd = opener_(path_);
  if (!fd) {
    complain(fd.error().message());
    return false;
  }
  fd_ = *fd;
  size_ = size_of(fd_);
  return true;
}

// viewer.1.log -> viewer.2.log, viewer.log -> viewer.1.log, then a new viewer.log. An older
// file that will not move is replaced by the newer one. A viewer.log that will not move
// stays open as it is, and the log stays within its size by not growing it.
bool RotatingLogFile::rotate() {
  const std::size_t kept = limits_.max_files > 0 ? limits_.max_files - 1 : 0;
  for (std::size_t i = kept; i > 1; --i) {
    const fs::path from = numbered(i - 1);
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) continue;
    if (::rename(from.c_str(), numbered(i).c_str()) != 0 && !told_rename_failure_) {
      told_rename_failure_ = true;
      std::fprintf(complaints_, "viewer.log: cannot rotate %s: %s; the next rotation replaces it\n", from.c_str(),
                   std::strerror(errno));
      std::fflush(complaints_);
    }
  }
  const int moved = kept == 0 ? ::unlink(path_.c_str()) : ::rename(path_.c_str(), numbered(1).c_str());
  if (moved != 0 && errno != ENOENT) {  // a name someone else removed is free already
    complain("it is full and cannot be moved aside: " + std::error_code(errno, std::system_category()).message());
    return false;
  }
  close_file();
  return reopen();
}

void RotatingLogFile::cut_to_cap(spdlog::memory_buf_t& record) const {
  const std::size_t cap = std::min(limits_.max_record_bytes, limits_.max_file_bytes);
  if (record.size() <= cap) return;
  const std::string marker = " [cut: record of " + std::to_string(record.size()) + " bytes]\n";
  std::size_t keep = cap > marker.size() ? cap - marker.size() : 0;
  // Never half a UTF-8 character: step back over continuation bytes.
  while (keep > 0 && (static_cast<unsigned char>(record.data()[keep]) & 0xC0) == 0x80) --keep;
  record.resize(keep);
  record.append(marker.data(), marker.data() + marker.size());
}

fs::path RotatingLogFile::numbered(std::size_t index) const {
  if (index == 0) return path_;
  fs::path name = path_;
  name.replace_filename(path_.stem().string() + "." + std::to_string(index) + path_.extension().string());
  return name;
}

void RotatingLogFile::close_file() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void RotatingLogFile::complain(const std::string& what) {
  if (failing_) return;
  failing_ = true;
  std::fprintf(complaints_, "viewer.log: cannot write %s: %s; records go to standard error only until it can\n",
               path_.c_str(), what.c_str());
  std::fflush(complaints_);
}

}  // namespace kestrova::app
