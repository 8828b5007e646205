#include "kestrova/app/log_file.hpp"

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

}  // namespace

Result<int> open_log_file_for_appending(const fs::path& path) {
  // Non-blocking only so that a pipe put there cannot hang the open; files ignore it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return os_error(errno);
  struct stat st {};
  const int err = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (err != 0) {
    ::close(fd);
    return os_error(err);
  }
  return fd;
}

Result<std::shared_ptr<spdlog::sinks::sink>> open_log_file(const fs::path& folder, LogFileLimits limits,
                                                           LogFileIo io) {
  KR_CHECK(claim_folder(folder));
  KR_TRY(auto file, RotatingLogFile::open(folder / "viewer.log", limits, std::move(io.opener), io.complaints,
                                          std::move(io.clock)));
  return std::shared_ptr<spdlog::sinks::sink>(std::move(file));
}

}  // namespace kestrova::app
