#include "kestrova/app/log_file.hpp"

#include <spdlog/sinks/rotating_file_sink.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kestrova::app {

namespace fs = std::filesystem;

namespace {

Error os_error(int err) { return Error(std::error_code(err, std::system_category())); }

// Another local user must neither plant the folder nor read it: it is ours and 0700.
Result<void> claim_folder(const fs::path& folder) {
  std::error_code ignored;
  fs::create_directories(folder.parent_path(), ignored);
  const int made = ::mkdir(folder.c_str(), 0700) == 0 ? 0 : errno;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // A link is refused as a link, not as whatever it points at.
    if (struct stat st {}; err == ENOTDIR && ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return os_error(ELOOP);
    return os_error(made != 0 && made != EEXIST ? made : err);
  }
  struct stat st {};
  Result<void> verdict;
  if (::fstat(fd, &st) != 0) verdict = os_error(errno);
  else if (st.st_uid != ::geteuid()) verdict = Error("the log folder belongs to another user");
  else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) verdict = os_error(errno);
  ::close(fd);
  return verdict;
}

// spdlog opens by name and follows links; a link put where a log file goes is refused
// before that, and the file is made with the owner's bits only. The reason is kept in
// `failure` for the caller.
void create_without_following(const spdlog::filename_t& name, int& failure) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    failure = errno;
    spdlog::throw_spdlog_ex("cannot open " + name, failure);
  }
  ::close(fd);
}

// The file opened is the one checked: a link swapped in between is never written.
void check_opened(const spdlog::filename_t& name, std::FILE* file) {
  const int fd = ::fileno(file);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  struct stat opened {}, named {};
  if (::fstat(fd, &opened) == 0 && ::lstat(name.c_str(), &named) == 0 && !S_ISLNK(named.st_mode) &&
      opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
    return;
  if (const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
    ::dup2(null, fd);
    ::close(null);
  }
  spdlog::throw_spdlog_ex("log file " + name + " was replaced while it was opened");
}

// Writes each record through at once, so a crash loses nothing that was logged.
class FlushedSink final : public spdlog::sinks::sink {
 public:
  explicit FlushedSink(std::shared_ptr<spdlog::sinks::sink> inner) : inner_(std::move(inner)) {}
  void log(const spdlog::details::log_msg& msg) override {
    inner_->log(msg);
    inner_->flush();
  }
  void flush() override { inner_->flush(); }
  void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    inner_->set_formatter(std::move(formatter));
  }

 private:
  std::shared_ptr<spdlog::sinks::sink> inner_;
};

}  // namespace

Result<std::shared_ptr<spdlog::sinks::sink>> open_log_file(const fs::path& folder, LogFileLimits limits) {
  KR_CHECK(claim_folder(folder));
  const fs::path path = folder / "viewer.log";
  // The sink keeps the handlers for its later rotations.
  auto failure = std::make_shared<int>(0);
  spdlog::file_event_handlers handlers;
  handlers.before_open = [failure](const spdlog::filename_t& name) { create_without_following(name, *failure); };
  handlers.after_open = check_opened;
  try {
    // The files beyond the first are the rotated ones.
    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        path.string(), limits.max_file_bytes, limits.max_files > 0 ? limits.max_files - 1 : 0, false, handlers);
    return std::shared_ptr<spdlog::sinks::sink>(std::make_shared<FlushedSink>(std::move(file)));
  } catch (const spdlog::spdlog_ex& e) {
    if (*failure != 0) return os_error(*failure);
    return Error(e.what());
  }
}

}  // namespace kestrova::app
