#include "kestrova/shell/file_system_operations.hpp"

#include "kestrova/proto/base64.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::shell {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One read answers at most this much, so a careless length cannot exhaust memory.
constexpr std::uint64_t kMaxReadBytes = 64ull << 20;

Error os_error(std::string_view step, std::string_view path, int err) {
  return Error(fmt::format("{} {}: {}", step, path, std::strerror(err)),
               std::error_code(err, std::generic_category()));
}

Error fs_error(std::string_view step, std::string_view path, const std::error_code& ec) {
  return Error(fmt::format("{} {}: {}", step, path, ec.message()), ec);
}

Result<std::uint64_t> uint_arg(const json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_integer() || (!it->is_number_unsigned() && it->get<std::int64_t>() < 0))
    return Error(fmt::format("argument {} is not a non-negative integer", key));
  return it->get<std::uint64_t>();
}

Result<std::int64_t> int_arg(const json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_integer()) return Error(fmt::format("argument {} is not an integer", key));
  return it->get<std::int64_t>();
}

json time_ms(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

json file_info(const struct stat& st) {
  return json{{"isFile", S_ISREG(st.st_mode)},
          {"isDirectory", S_ISDIR(st.st_mode)},
          {"isSymlink", S_ISLNK(st.st_mode)},
          {"size", static_cast<std::uint64_t>(st.st_size)},
          {"mtime", time_ms(st.st_mtim)},
          {"atime", time_ms(st.st_atim)},
          {"birthtime", nullptr},
          {"readonly", (st.st_mode & S_IWUSR) == 0},
          {"mode", static_cast<std::uint32_t>(st.st_mode)}};
}

Result<json> stat_path(const json& args, bool follow) {
  KR_TRY(const std::string path, text_arg(args, "path"));
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
    return os_error(follow ? "stat" : "lstat", path, errno);
  return answer(file_info(st));
}

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes, std::string_view what) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error("write", what, errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::vector<std::uint8_t>> read_whole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error("read", path, errno);
  std::vector<std::uint8_t> out;
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return os_error("read", path, err);
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

Result<void> write_whole(const json& args, std::span<const std::uint8_t> bytes) {
  KR_TRY(const std::string path, text_arg(args, "path"));
  KR_TRY(const bool append, bool_arg(args, "append", false));
  KR_TRY(const bool create, bool_arg(args, "create", true));
  const int flags = O_WRONLY | O_CLOEXEC | (append ? O_APPEND : O_TRUNC) | (create ? O_CREAT : 0);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return os_error("write", path, errno);
  auto written = write_all(fd, bytes, path);
  if (::close(fd) != 0 && written) return os_error("write", path, errno);
  return written;
}

Result<int> open_flags(const json& options) {
  if (!options.is_object()) return Error("argument options is not an object");
  KR_TRY(const bool read, bool_arg(options, "read", false));
  KR_TRY(const bool write, bool_arg(options, "write", false));
  KR_TRY(const bool append, bool_arg(options, "append", false));
  KR_TRY(const bool truncate, bool_arg(options, "truncate", false));
  KR_TRY(const bool create, bool_arg(options, "create", false));
  KR_TRY(const bool create_new, bool_arg(options, "createNew", false));
  const bool writes = write || append;
  if (!read && !writes) return Error("open: neither read nor write asked for");
  if ((truncate || create || create_new) && !writes) return Error("open: create and truncate need write access");
  int flags = O_CLOEXEC | (read && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY);
  if (append) flags |= O_APPEND;
  if (truncate) flags |= O_TRUNC;
  if (create) flags |= O_CREAT;
  if (create_new) flags |= O_CREAT | O_EXCL;
  return flags;
}

}  // namespace

FileHandles::~FileHandles() {
  for (const auto& [rid, fd] : fds_) ::close(fd);
}

std::uint64_t FileHandles::add(int fd) {
  std::lock_guard lock(mutex_);
  fds_.emplace(next_, fd);
  return next_++;
}

Result<int> FileHandles::get(std::uint64_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = fds_.find(rid);
  if (it == fds_.end()) return Error(fmt::format("no open file with handle {}", rid));
  return it->second;
}

Result<void> FileHandles::close(std::uint64_t rid) {
  int fd = -1;
  {
    std::lock_guard lock(mutex_);
    auto it = fds_.find(rid);
    if (it == fds_.end()) return Error(fmt::format("no open file with handle {}", rid));
    fd = it->second;
    fds_.erase(it);
  }
  if (::close(fd) != 0) return os_error("close", fmt::format("handle {}", rid), errno);
  return {};
}

std::size_t FileHandles::size() const {
  std::lock_guard lock(mutex_);
  return fds_.size();
}

void add_file_system_operations(ShellOperations& ops, std::shared_ptr<FileHandles> handles) {
  ops.add_sync("fs.open", [handles](const json& args) -> Result<json> {
    KR_TRY(const std::string path, text_arg(args, "path"));
    KR_TRY(const int flags, open_flags(args.value("options", json::object())));
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return os_error("open", path, errno);
    return answer(handles->add(fd));
  });
  ops.add_sync("fs.read", [handles](const json& args) -> Result<json> {
    KR_TRY(const std::uint64_t rid, uint_arg(args, "rid"));
    KR_TRY(const std::uint64_t len, uint_arg(args, "len"));
    KR_TRY(const int fd, handles->get(rid));
    std::vector<std::uint8_t> buf(std::min(len, kMaxReadBytes));
    ssize_t n;
    do n = ::read(fd, buf.data(), buf.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) return os_error("read", fmt::format("handle {}", rid), errno);
    if (n == 0 && !buf.empty()) return answer(nullptr);  // the end of the file
    buf.resize(static_cast<std::size_t>(n));
    return answer(proto::base64_bytes::encode(buf));
  });
  ops.add_sync("fs.write", [handles](const json& args) -> Result<json> {
    KR_TRY(const std::uint64_t rid, uint_arg(args, "rid"));
    KR_TRY(const std::string text, text_arg(args, "data_b64"));
    KR_TRY(const auto bytes, proto::base64_bytes::decode(text));
    KR_TRY(const int fd, handles->get(rid));
    KR_CHECK(write_all(fd, bytes, fmt::format("handle {}", rid)));
    return answer(bytes.size());
  });
  ops.add_sync("fs.seek", [handles](const json& args) -> Result<json> {
    KR_TRY(const std::uint64_t rid, uint_arg(args, "rid"));
    KR_TRY(const std::int64_t offset, int_arg(args, "offset"));
    const std::string whence = args.value("whence", "start");
    const int how = whence == "start" ? SEEK_SET : whence == "current" ? SEEK_CUR : whence == "end" ? SEEK_END : -1;
    if (how < 0) return Error(fmt::format("unknown whence {}", whence));
    KR_TRY(const int fd, handles->get(rid));
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), how);
    if (at < 0) return os_error("seek", fmt::format("handle {}", rid), errno);
    return answer(static_cast<std::uint64_t>(at));
  });
  ops.add_sync("resources.close", [handles](const json& args) -> Result<json> {
    KR_TRY(const std::uint64_t rid, uint_arg(args, "rid"));
    KR_CHECK(handles->close(rid));
    return answer(nullptr);
  });
  ops.add_sync("fs.read_dir", [](const json& args) -> Result<json> {
    KR_TRY(const std::string path, text_arg(args, "path"));
    std::error_code ec;
    json entries = json::array();
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      const auto link = it->symlink_status(type_ec);
      entries.push_back({{"name", it->path().filename().string()},
                         {"isDirectory", it->is_directory(type_ec)},
                         {"isFile", it->is_regular_file(type_ec)},
                         {"isSymlink", fs::is_symlink(link)}});
    }
    if (ec) return fs_error("read_dir", path, ec);
    return answer(entries);
  });
  ops.add_sync("fs.stat", [](const json& args) { return stat_path(args, true); });
  ops.add_sync("fs.lstat", [](const json& args) { return stat_path(args, false); });
  ops.add_sync("fs.exists", [](const json& args) -> Result<json> {
    KR_TRY(const std::string path, text_arg(args, "path"));
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return answer(true);
    if (errno == ENOENT || errno == ENOTDIR) return answer(false);
    return os_error("exists", path, errno);
  });
  ops.add_sync("fs.mkdir", [](const json& args) -> Result<json> {
    KR_TRY(const std::string path, text_arg(args, "path"));
    KR_TRY(const bool recursive, bool_arg(args, "recursive", false));
    std::error_code ec;
    if (recursive) fs::create_directories(path, ec);
    else if (!fs::create_directory(path, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
    if (ec) return fs_error("mkdir", path, ec);
    return answer(nullptr);
  });
  ops.add_sync("fs.remove", [](const json& args) -> Result<json> {
    KR_TRY(const std::string path, text_arg(args, "path"));
    KR_TRY(const bool recursive, bool_arg(args, "recursive", false));
    std::error_code ec;
    const bool removed = recursive ? fs::remove_all(path, ec) > 0 : fs::remove(path, ec);
    if (!ec && !removed) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) return fs_error("remove", path, ec);
    return answer(nullptr);
  });
  ops.add_sync("fs.rename", [](const json& args) -> Result<json> {
    KR_TRY(const std::string from, text_arg(args, "oldPath"));
    KR_TRY(const std::string to, text_arg(args, "newPath"));
    // rename(2) replaces an existing file in one step: a partial download over its final name.
    if (::rename(from.c_str(), to.c_str()) != 0) return os_error("rename", fmt::format("{} to {}", from, to), errno);
    return answer(nullptr);
  });
  ops.add_sync("fs.copy_file", [](const json& args) -> Result<json> {
    KR_TRY(const std::string from, text_arg(args, "fromPath"));
    KR_TRY(const std::string to, text_arg(args, "toPath"));
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return fs_error("copy", fmt::format("{} to {}", from, to), ec);
    return answer(nullptr);
  });
  ops.add_sync("fs.read_file", [](const json& args) -> Result<json> {
    KR_TRY(const std::string path, text_arg(args, "path"));
    KR_TRY(const auto bytes, read_whole(path));
    return answer(proto::base64_bytes::encode(bytes));
  });
  ops.add_sync("fs.read_text_file", [](const json& args) -> Result<json> {
    KR_TRY(const std::string path, text_arg(args, "path"));
    KR_TRY(const auto bytes, read_whole(path));
    return answer(std::string(bytes.begin(), bytes.end()));
  });
  ops.add_sync("fs.write_file", [](const json& args) -> Result<json> {
    KR_TRY(const std::string text, text_arg(args, "data_b64"));
    KR_TRY(const auto bytes, proto::base64_bytes::decode(text));
    KR_CHECK(write_whole(args, bytes));
    return answer(nullptr);
  });
  ops.add_sync("fs.write_text_file", [](const json& args) -> Result<json> {
    KR_TRY(const std::string text, text_arg(args, "data"));
    KR_CHECK(write_whole(args, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    return answer(nullptr);
  });
}

}  // namespace kestrova::shell
