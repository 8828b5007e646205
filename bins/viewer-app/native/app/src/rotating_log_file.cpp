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

// Whole or not at all, as far as the system allows; errno tells why not.
bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t wrote = ::write(fd, data, n);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += wrote;
    n -= static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

Result<std::shared_ptr<RotatingLogFile>> RotatingLogFile::open(fs::path path, LogFileLimits limits,
                                                               LogFileOpener opener, std::FILE* complaints) {
  KR_TRY(const int fd, opener(path));
  return std::make_shared<RotatingLogFile>(std::move(path), limits, std::move(opener), complaints, fd);
}

RotatingLogFile::RotatingLogFile(fs::path path, LogFileLimits limits, LogFileOpener opener, std::FILE* complaints,
                                 int fd)
    : path_(std::move(path)), limits_(limits), opener_(std::move(opener)), complaints_(complaints), fd_(fd),
      size_(size_of(fd)) {}

RotatingLogFile::~RotatingLogFile() { close_file(); }

void RotatingLogFile::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t record;
  formatter_->format(msg, record);
  cut_to_cap(record);
  if (fd_ < 0 && !reopen()) return;
  if (size_ > 0 && size_ + record.size() > limits_.max_file_bytes && !rotate()) return;
  if (!write_all(fd_, record.data(), record.size())) {
    complain(std::error_code(errno, std::system_category()).message());
    return;
  }
  size_ += record.size();
  failing_ = false;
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

// viewer.1.log -> viewer.2.log, viewer.log -> viewer.1.log, then a new viewer.log. A name
// that will not move stays where it is and the file grows on: nothing logged is lost.
bool RotatingLogFile::rotate() {
  close_file();
  const std::size_t kept = limits_.max_files > 0 ? limits_.max_files - 1 : 0;
  for (std::size_t i = kept; i > 0; --i) {
    const fs::path from = numbered(i - 1);
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) continue;
    if (::rename(from.c_str(), numbered(i).c_str()) != 0 && !told_rename_failure_) {
      told_rename_failure_ = true;
      std::fprintf(complaints_, "viewer.log: cannot rotate %s: %s; the log grows past its size\n", from.c_str(),
                   std::strerror(errno));
      std::fflush(complaints_);
    }
  }
  if (kept == 0) ::unlink(path_.c_str());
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
