#include "kestrova/app/append_file_sink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kestrova::app {

Result<std::shared_ptr<AppendFileSink>> AppendFileSink::open(const std::filesystem::path& path) {
  // The log may carry session and account details: readable by its owner only.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Error(std::error_code(errno, std::system_category()));
  std::FILE* file = ::fdopen(fd, "a");
  if (!file) {
    const int err = errno;
    ::close(fd);
    return Error(std::error_code(err, std::system_category()));
  }
  return std::shared_ptr<AppendFileSink>(new AppendFileSink(file));
}

AppendFileSink::~AppendFileSink() { std::fclose(file_); }

void AppendFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  // One write per record, flushed, so a crash loses nothing that was logged.
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

void AppendFileSink::flush_() { std::fflush(file_); }

}  // namespace kestrova::app
