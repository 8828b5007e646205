/*
 * Answers the page's file commands by turning JSON arguments into POSIX calls and their outcome
 * back into JSON. Each command except fs.release_held does its work through `run`, which decides
 * where and when it happens, and then resolves or rejects the request. Open files sit in a
 * mutex-guarded table, and the page knows them only by number, from fs.open until resources.close.
 * Bulk bytes travel as base64 or as a ref into the held chunks. An optional `within` folder
 * confines a path: `locate_path` then yields a folder descriptor and a last name, and the *at
 * calls work from those.
 */
#include "kestrova/shell/file_system_operations.hpp"

#include "kestrova/proto/base64.hpp"
#include "kestrova/shell/path_target.hpp"
#include "private_folder.hpp"
#include "tree_removal.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::shell {

// Runs the task on the calling thread, so its effects are complete when this returns.
void run_here(std::function<void()> task) { task(); }

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One read answers at most this much, so a careless length cannot exhaust memory.
constexpr std::uint64_t kMaxReadBytes = 64ull << 20;

// Takes the errno value as an argument, because formatting the text may change errno itself. The
// code is kept beside the text, so callers can compare it with std::errc.
Error os_error(std::string_view step, std::string_view path, int err) {
  return Error(fmt::format("{} {}: {}", step, path, std::strerror(err)),
               std::error_code(err, std::generic_category()));
}

Error fs_error(std::string_view step, std::string_view path, const std::error_code& ec) {
  return Error(fmt::format("{} {}: {}", step, path, ec.message()), ec);
}

// The sign is tested only on values stored as signed: 2^63 stored as unsigned would look negative
// through int64 and be refused. So 5 passes, while -1, 5.0 and "5" fail.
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

// Whole milliseconds since the epoch, the rest cut off: 5 s and 250,900,000 ns give 5250.
json time_ms(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// `readonly` reports the owner's write bit, not whether this process may write: 0444 gives true,
// 0644 false. `mode` keeps the file type bits, so a regular 0644 file shows octal 100644.
// `isSymlink` can be true only when the stat call did not follow links.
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

// Missing and null both mean that no folder confines the path. Any other non-text value is an
// error, so a mistyped argument does not quietly lift the confinement.
Result<std::optional<std::string>> within_arg(const json& args) {
  auto it = args.find("within");
  if (it == args.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return Error("argument within is not text");
  return std::optional<std::string>(it->get<std::string>());
}

// System calls end a path at its first NUL, so a text holding one would name a different file than
// it shows. The in-place tag marks the string as the value, since an Error can be built from text
// too.
Result<std::string> path_arg(const json& args, std::string_view key) {
  KR_TRY(std::string path, text_arg(args, key));
  KR_CHECK(check_no_nul(path));
  return Result<std::string>(boost::system::in_place_value, std::move(path));
}

// Without `within`, `follow` picks stat or lstat. With it, `follow` only chooses the word used in
// the error text.
Result<json> stat_path(const json& args, bool follow) {
  KR_TRY(const std::string path, path_arg(args, "path"));
  KR_TRY(const auto within, within_arg(args));
  struct stat st {};
  if (within) {
    // Beneath the chosen folder nothing is followed, the last link included.
    KR_TRY(const PathTarget target, locate_path(path, within, {}));
    // Looks the name up from the folder descriptor that `locate_path` returned, so the folders
    // above it are not resolved a second time from the text.
    if (::fstatat(target.folder.get(), target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return os_error(follow ? "stat" : "lstat", path, errno);
  } else if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    return os_error(follow ? "stat" : "lstat", path, errno);
  }
  return answer(file_info(st));
}

// A write may take only part of the bytes: if 60 of 100 go out, the next round offers the other
// 40. An interrupted call is repeated with the same span. On failure, earlier parts are already in
// the file.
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

// Ownership is released before closing, so the destructor cannot close the same number again after
// another thread has been given it. EINTR is not a failure here: Linux has freed the descriptor by
// then, and a retry could hit someone else's file.
Result<void> close_checked(OwnedFd& fd, std::string_view what) {
  // close(2) is where some file systems first report a full disk.
  if (::close(fd.release()) != 0 && errno != EINTR) return os_error("write", what, errno);
  return {};
}

// Reads until read(2) returns 0 instead of asking for a size first, so files that grow or report
// size 0, as many under /proc do, still come back with their content.
Result<std::vector<std::uint8_t>> read_whole(const std::string& path) {
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return os_error("read", path, errno);
  std::vector<std::uint8_t> out;
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error("read", path, errno);
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// The file `target` names, open for writing: made anew when missing and `create` allows,
// else the existing one (`keep` its bytes or truncated). `created` tells which, so a failed
// write can take back a file it made.
struct WriteTarget {
  OwnedFd fd;
  bool created = false;
};

// The caller gets an open descriptor positioned for writing but an existing file still has its old
// content: truncating is left to the caller, who may have checks to make first.
Result<WriteTarget> open_for_writing(const PathTarget& target, bool create, bool keep, mode_t mode) {
  const int dir = target.folder.get();
  const char* name = target.name.c_str();
  // Beneath a confining folder a symbolic link as the last name makes the open fail instead of
  // leading the write elsewhere.
  const int base = O_WRONLY | O_CLOEXEC | (target.beneath ? O_NOFOLLOW : 0);
  if (create) {
    // O_EXCL lets the kernel decide in one step whether the file is new. Testing for it first and
    // creating it afterwards would leave a gap in which another process could make it, and
    // `created` would be wrong.
    const int fd = ::openat(dir, name, base | O_CREAT | O_EXCL, mode);
    if (fd >= 0) return WriteTarget{OwnedFd(fd), true};
    if (errno != EEXIST) return os_error("write", target.path, errno);
  }
  // Reached when creating was not allowed or the name already exists. O_APPEND moves every write
  // to the current end, so appended data does not overwrite what others added meanwhile.
  const int fd = ::openat(dir, name, base | (keep ? O_APPEND : 0));
  if (fd < 0) return os_error("write", target.path, errno);
  return WriteTarget{OwnedFd(fd), false};
}

// Closes the file, then removes it only if this call made it. A file that existed before stays,
// with whatever was written to it so far.
void take_back(const PathTarget& target, WriteTarget& out) {
  out.fd.reset();
  if (out.created) ::unlinkat(target.folder.get(), target.name.c_str(), 0);
}

// Shared by the binary and text whole-file writes. By default it creates a missing file and
// replaces the content of an existing one; `append` keeps the content, and `create` false makes a
// missing file an error.
Result<void> write_whole(const json& args, std::span<const std::uint8_t> bytes) {
  KR_TRY(const std::string path, path_arg(args, "path"));
  KR_TRY(const bool append, bool_arg(args, "append", false));
  KR_TRY(const bool create, bool_arg(args, "create", true));
  KR_TRY(const auto within, within_arg(args));
  KR_TRY(const PathTarget target, locate_path(path, within, {}));
  KR_TRY(WriteTarget out, open_for_writing(target, create, append, 0644));
  // An existing file is emptied before writing. Otherwise writing "xy" over "abcdef" would leave
  // "xycdef". A file just created is empty already, and with `append` the old bytes must stay.
  auto written = (!append && !out.created && ::ftruncate(out.fd.get(), 0) != 0) ? Result<void>(os_error("write", path, errno))
                                                                                 : write_all(out.fd.get(), bytes, path);
  // Closing is part of the write: if it reports an error, the whole operation fails and a file
  // made here is removed.
  if (written) written = close_checked(out.fd, path);
  if (!written) take_back(target, out);
  return written;
}

// Copies from the current offset of `from` to its end, up to 1 MiB a round. The buffer is on the
// heap because it would take a large share of a thread's stack.
Result<void> copy_bytes(int from, int to, std::string_view what) {
  std::vector<std::uint8_t> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error("copy", what, errno);
    if (n == 0) return {};
    KR_CHECK(write_all(to, std::span(buf.data(), static_cast<std::size_t>(n)), what));
  }
}

// `within` applies to the destination; the source is opened by its plain path, following links.
// The source is opened and checked before the destination is touched, so a missing source creates
// nothing.
Result<void> copy_file(const std::string& from, const std::string& to, const std::optional<std::string>& within) {
  const std::string what = fmt::format("{} to {}", from, to);
  OwnedFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return os_error("copy", what, errno);
  struct stat source {};
  if (::fstat(in.get(), &source) != 0) return os_error("copy", what, errno);
  // A directory can be opened for reading without an error, and a device such as /dev/zero has no
  // end, so only regular files go on.
  if (!S_ISREG(source.st_mode)) return os_error("copy", what, EINVAL);
  KR_TRY(const PathTarget target, locate_path(to, within, {}));
  // Opened with `keep` set, so nothing is lost before the same-file check below. The source's
  // permission bits, less the umask, apply only if the file is created. Even 0444 works, since the
  // mode governs later opens and not this descriptor.
  KR_TRY(WriteTarget out, open_for_writing(target, true, true, source.st_mode & 07777));
  struct stat dest {};
  if (::fstat(out.fd.get(), &dest) != 0) return os_error("copy", what, errno);
  // Truncating the destination first would destroy a source that is the same file.
  if (dest.st_dev == source.st_dev && dest.st_ino == source.st_ino)
    return Error(fmt::format("copy {}: the same file", what), std::make_error_code(std::errc::file_exists));
  // Only now is it known that the destination is another file and may be emptied. With O_APPEND,
  // writing then starts at offset 0.
  Result<void> copied = out.created || ::ftruncate(out.fd.get(), 0) == 0 ? Result<void>() : os_error("copy", what, errno);
  if (copied) copied = copy_bytes(in.get(), out.fd.get(), what);
  if (copied) copied = close_checked(out.fd, what);
  if (!copied) take_back(target, out);
  return copied;
}

// The page's open options in the form openat takes. `mode` matters only when the flags allow
// creating a file. `no_follow` stays apart from the flags because a confined path forces it on as
// well.
struct OpenRequest {
  int flags = 0;
  mode_t mode = 0644;
  bool no_follow = false;
};

// Contradictory options are refused before any file is touched. An absent flag counts as false, so
// empty options fail for want of read or write.
Result<OpenRequest> open_request(const json& options) {
  if (!options.is_object()) return Error("argument options is not an object");
  KR_TRY(const bool read, bool_arg(options, "read", false));
  KR_TRY(const bool write, bool_arg(options, "write", false));
  KR_TRY(const bool append, bool_arg(options, "append", false));
  KR_TRY(const bool truncate, bool_arg(options, "truncate", false));
  KR_TRY(const bool create, bool_arg(options, "create", false));
  KR_TRY(const bool create_new, bool_arg(options, "createNew", false));
  KR_TRY(const bool no_follow, bool_arg(options, "noFollow", false));
  // `append` alone is enough to ask for write access.
  const bool writes = write || append;
  if (!read && !writes) return Error("open: neither read nor write asked for");
  if ((truncate || create || create_new) && !writes) return Error("open: create and truncate need write access");
  OpenRequest req;
  // The access modes are values, not bits to combine, so exactly one is picked: read with append
  // gives O_RDWR, and O_APPEND is added below.
  req.flags = O_CLOEXEC | (read && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY);
  if (append) req.flags |= O_APPEND;
  if (truncate) req.flags |= O_TRUNC;
  if (create) req.flags |= O_CREAT;
  // `createNew` works without `create` and fails if the name exists, even as a dangling link.
  if (create_new) req.flags |= O_CREAT | O_EXCL;
  if (auto m = options.find("mode"); m != options.end() && !m->is_null()) {
    // The range is checked before the cast, which could otherwise cut a large number down to a
    // valid-looking mode. JSON has no octal, so 0644 arrives as 420, and the largest value
    // accepted is 4095.
    if (!m->is_number_integer() || m->get<std::int64_t>() < 0 || m->get<std::int64_t>() > 07777)
      return Error("option mode is not a permission mode");
    req.mode = static_cast<mode_t>(m->get<std::int64_t>());
  }
  req.no_follow = no_follow;
  return req;
}

// Returns a bare descriptor that the caller must close or hand on; fs.open gives it to the handle
// table at once.
Result<int> open_file(const std::string& path, const OpenRequest& req, const std::optional<std::string>& within) {
  KR_TRY(const PathTarget target, locate_path(path, within, {}));
  const bool no_follow = req.no_follow || target.beneath;
  const int fd = ::openat(target.folder.get(), target.name.c_str(), req.flags | (no_follow ? O_NOFOLLOW : 0), req.mode);
  if (fd >= 0) return fd;
  // O_NOFOLLOW reports a link in the last place as ELOOP. Under `within` this becomes
  // permission_denied and names the folder; otherwise ELOOP is kept, so the two cases can be told
  // apart.
  if (errno == ELOOP && no_follow) {
    if (within) return Error(fmt::format("refusing {}: a symbolic link under {}", path, *within),
                             std::make_error_code(std::errc::permission_denied));
    return Error(fmt::format("open {}: a symbolic link", path), std::error_code(ELOOP, std::generic_category()));
  }
  return os_error("open", path, errno);
}

// Null, or for a unique folder the path made.
Result<json> make_folder(const json& args) {
  KR_TRY(const std::string path, path_arg(args, "path"));
  KR_TRY(const bool recursive, bool_arg(args, "recursive", false));
  KR_TRY(const bool private_folder, bool_arg(args, "private", false));
  KR_TRY(const auto within, within_arg(args));
  // The umask still reduces these bits: 0777 with umask 022 makes a 0755 folder.
  const mode_t mode = private_folder ? kPrivateFolderMode : 0777;
  KR_TRY(const PathTarget target, locate_path(path, within, {.create = recursive, .mode = mode}));
  // Only a private folder can be a unique one; without `private`, the same name is taken
  // literally. The answer carries the real path because the caller cannot know the name that was
  // made.
  if (private_folder && is_unique_folder_template(target.name)) {
    KR_TRY(const std::string made, make_unique_private_folder(target));
    return answer((fs::path(target.path).parent_path() / made).generic_string());
  }
  if (private_folder) {
    KR_CHECK(make_private_folder(target, recursive));
    return answer(nullptr);
  }
  if (::mkdirat(target.folder.get(), target.name.c_str(), mode) == 0) return answer(nullptr);
  // The fstatat below may overwrite errno, and the error reported must be the one from mkdir.
  const int err = errno;
  struct stat st {};
  const int follow = target.beneath ? AT_SYMLINK_NOFOLLOW : 0;
  // With `recursive`, a folder that is already there counts as success, as with mkdir -p. A plain
  // file of that name is still EEXIST, and so is a link to a folder when the target is beneath a
  // confining one.
  if (err == EEXIST && recursive && ::fstatat(target.folder.get(), target.name.c_str(), &st, follow) == 0 &&
      S_ISDIR(st.st_mode))
    return answer(nullptr);
  return os_error("mkdir", path, err);
}

}  // namespace

// Closes what the page left open. No lock is taken: by now no other thread may be using the table.
FileHandles::~FileHandles() {
  for (const auto& [rid, file] : fds_) ::close(file.fd);
}

// Takes ownership of `fd`. Handles come from a rising counter, unlike descriptors, which the
// kernel reuses, so a stale handle finds nothing instead of someone else's file.
std::uint64_t FileHandles::add(int fd, std::string path) {
  std::lock_guard lock(mutex_);
  fds_.emplace(next_, OpenFile{fd, std::move(path)});
  return next_++;
}

// Returns a copy so that the lock is not held during slow file work. The copy does not own the
// descriptor, which is valid only until `close` is called for this handle.
Result<FileHandles::OpenFile> FileHandles::get(std::uint64_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = fds_.find(rid);
  if (it == fds_.end()) return Error(fmt::format("no open file with handle {}", rid));
  return it->second;
}

// The entry is erased under the lock and closed after it. Two calls with one handle therefore
// cannot both close the descriptor, and a slow close does not hold up other files.
Result<void> FileHandles::close(std::uint64_t rid) {
  int fd = -1;
  {
    std::lock_guard lock(mutex_);
    auto it = fds_.find(rid);
    if (it == fds_.end()) return Error(fmt::format("no open file with handle {}", rid));
    fd = it->second.fd;
    fds_.erase(it);
  }
  if (::close(fd) != 0) return os_error("close", fmt::format("handle {}", rid), errno);
  return {};
}

std::size_t FileHandles::size() const {
  std::lock_guard lock(mutex_);
  return fds_.size();
}

namespace {

// The next bytes of an open file {rid, len}, at most kMaxReadBytes; nothing at its end.
Result<std::optional<std::vector<std::uint8_t>>> read_next(const FileHandles& handles, const json& args) {
  KR_TRY(const std::uint64_t rid, uint_arg(args, "rid"));
  KR_TRY(const std::uint64_t len, uint_arg(args, "len"));
  KR_TRY(const auto file, handles.get(rid));
  // A longer request is cut, not refused: a `len` of 100 MiB reads at most 64 MiB, so the caller
  // must go by the bytes it receives.
  std::vector<std::uint8_t> buf(std::min(len, kMaxReadBytes));
  ssize_t n;
  do n = ::read(file.fd, buf.data(), buf.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) return os_error("read", file.path, errno);
  // Zero bytes mean the end only if some were asked for; a `len` of 0 gives empty data instead.
  if (n == 0 && !buf.empty()) return std::optional<std::vector<std::uint8_t>>();
  buf.resize(static_cast<std::size_t>(n));
  return std::optional(std::move(buf));
}

// One bad element fails the whole list, so fs.release_held releases nothing when any ref is
// malformed.
Result<std::vector<std::uint64_t>> uint_list_arg(const json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_array()) return Error(fmt::format("argument {} is not a list", key));
  std::vector<std::uint64_t> out;
  out.reserve(it->size());
  for (const auto& v : *it) {
    if (!v.is_number_integer() || (!v.is_number_unsigned() && v.get<std::int64_t>() < 0))
      return Error(fmt::format("argument {} holds a value that is not a non-negative integer", key));
    out.push_back(v.get<std::uint64_t>());
  }
  return out;
}

// fs.write {rid, data_b64 | data_ref}; `pinned` holds what the call pinned for data_ref.
Result<json> write_to_file(const FileHandles& handles, const json& args,
                           std::optional<Result<HeldChunks::Pinned>>& pinned) {
  KR_TRY(const std::uint64_t rid, uint_arg(args, "rid"));
  const bool by_ref = args.contains("data_ref");
  // Equal means both present or both absent, and either is an error.
  if (by_ref == args.contains("data_b64")) return Error("fs.write: give exactly one of data_b64 and data_ref");
  std::vector<std::uint8_t> bytes;
  if (by_ref) {
    // A malformed ref was not pinned by the call, so it is checked again here to report the real
    // cause.
    if (auto ref = uint_arg(args, "data_ref"); !ref) return ref.error();
    // Pinned when called, as the ref read there; it fails here in the order of the calls.
    if (!pinned) return Error("fs.write: data_ref was not pinned");
    if (!*pinned) return pinned->error();
    KR_TRY(bytes, pinned->value().take());
  } else {
    KR_TRY(const std::string text, text_arg(args, "data_b64"));
    KR_TRY(bytes, proto::base64_bytes::decode(text));
  }
  KR_TRY(const auto file, handles.get(rid));
  KR_CHECK(write_all(file.fd, bytes, file.path));
  // `write_all` writes everything or fails, so this is the full count of decoded bytes, not the
  // length of the base64 text.
  return answer(bytes.size());
}

}  // namespace

// The registered handlers share ownership of the handle table and the held chunks, which thus live
// as long as the handlers do. `run` must start its tasks in the order given for the ordering below
// to hold.
void add_file_system_operations(ShellOperations& ops, std::shared_ptr<FileHandles> handles, FileWork run,
                                std::shared_ptr<HeldChunks> held) {
  // fs.read_held, fs.write and fs.release_held must share one store, or a ref from one would mean
  // nothing to the others.
  if (!held) held = std::make_shared<HeldChunks>();
  // Every file operation goes the same way, so none overtakes another (a write, then the
  // seek or close after it).
  auto add = [&ops, &run](std::string name, ShellOperations::SyncHandler handler) {
    // The handler is shared so that queuing a call copies a pointer and not the handler with its
    // captures.
    ops.add(std::move(name), [run, handler = std::make_shared<const ShellOperations::SyncHandler>(std::move(handler))](
                                 InvokeRequest request) {
      // std::function needs a copyable callable, so the request goes behind a shared pointer. That
      // also keeps its arguments and responder alive until the task has run.
      auto call = std::make_shared<InvokeRequest>(std::move(request));
      run([handler, call] {
        auto result = (*handler)(call->args);
        if (result) call->responder.resolve(*result);
        else call->responder.reject(result.error().chain());
      });
    });
  };
  add("fs.open", [handles](const json& args) -> Result<json> {
    KR_TRY(const std::string path, path_arg(args, "path"));
    // Missing options become an empty object, which `open_request` refuses for asking neither read
    // nor write.
    KR_TRY(const OpenRequest req, open_request(args.value("options", json::object())));
    KR_TRY(const auto within, within_arg(args));
    KR_TRY(const int fd, open_file(path, req, within));
    return answer(handles->add(fd, path));
  });
  add("fs.read", [handles](const json& args) -> Result<json> {
    KR_TRY(auto bytes, read_next(*handles, args));
    if (!bytes) return answer(nullptr);  // the end of the file
    return answer(proto::base64_bytes::encode(*bytes));
  });
  // Reads like fs.read but leaves the bytes on this side and returns a ref, sparing them the trip
  // through base64. The page can pass the ref to fs.write and free it with fs.release_held.
  add("fs.read_held", [handles, held](const json& args) -> Result<json> {
    KR_TRY(auto bytes, read_next(*handles, args));
    if (!bytes) return answer(nullptr);
    // Taken first, because the vector is moved into the store on the next line.
    const std::size_t length = bytes->size();
    KR_TRY(const std::uint64_t ref, held->hold(HeldChunks::kPageOwner, std::move(*bytes)));
    return answer(json{{"ref", ref}, {"length", length}});
  });
  // A write by ref pins its bytes when the page calls it, so that they outlive its wait
  // behind earlier file work: neither expiry nor a release takes a pinned ref.
  ops.add("fs.write", [run, handles, held](InvokeRequest request) {
    auto call = std::make_shared<InvokeRequest>(std::move(request));
    auto pinned = std::make_shared<std::optional<Result<HeldChunks::Pinned>>>();
    const auto& args = call->args;
    // Pins only when the arguments could be valid. Every error, a failed pin included, is left for
    // `write_to_file` to report, so it arrives in turn with the other file work.
    if (args.is_object() && args.contains("data_ref") && !args.contains("data_b64")) {
      if (auto ref = uint_arg(args, "data_ref")) pinned->emplace(held->pin(*ref));
    }
    run([handles, call, pinned] {
      auto result = write_to_file(*handles, call->args, *pinned);
      if (result) call->responder.resolve(*result);
      else call->responder.reject(result.error().chain());
    });
  });
  // At once, not behind queued file work: a write already called keeps its pinned bytes.
  ops.add("fs.release_held", [held](InvokeRequest request) {
    auto refs = uint_list_arg(request.args, "refs");
    if (!refs) return request.responder.reject(refs.error().chain());
    held->release(*refs);
    request.responder.resolve(nullptr);
  });
  add("fs.seek", [handles](const json& args) -> Result<json> {
    KR_TRY(const std::uint64_t rid, uint_arg(args, "rid"));
    KR_TRY(const std::int64_t offset, int_arg(args, "offset"));
    const std::string whence = args.value("whence", "start");
    // The offset may be negative for "current" and "end": -10 from the end of a 100-byte file
    // gives position 90. The answer is the new position from the start.
    const int how = whence == "start" ? SEEK_SET : whence == "current" ? SEEK_CUR : whence == "end" ? SEEK_END : -1;
    if (how < 0) return Error(fmt::format("unknown whence {}", whence));
    KR_TRY(const auto file, handles->get(rid));
    const off_t at = ::lseek(file.fd, static_cast<off_t>(offset), how);
    if (at < 0) return os_error("seek", file.path, errno);
    return answer(static_cast<std::uint64_t>(at));
  });
  add("resources.close", [handles](const json& args) -> Result<json> {
    KR_TRY(const std::uint64_t rid, uint_arg(args, "rid"));
    KR_CHECK(handles->close(rid));
    return answer(nullptr);
  });
  add("fs.read_dir", [](const json& args) -> Result<json> {
    KR_TRY(const std::string path, path_arg(args, "path"));
    std::error_code ec;
    json entries = json::array();
    // The error_code forms do not throw. A failure in opening or advancing ends the loop, and the
    // check after it then rejects the call instead of returning a partial list.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      const auto link = it->symlink_status(type_ec);
      // `isDirectory` and `isFile` follow a link while `isSymlink` looks at the link itself, so a
      // link to a folder has both `isDirectory` and `isSymlink` true. An entry whose type cannot
      // be read is still listed, with false values.
      entries.push_back({{"name", it->path().filename().string()},
                         {"isDirectory", it->is_directory(type_ec)},
                         {"isFile", it->is_regular_file(type_ec)},
                         {"isSymlink", fs::is_symlink(link)}});
    }
    if (ec) return fs_error("read_dir", path, ec);
    return answer(entries);
  });
  add("fs.stat", [](const json& args) { return stat_path(args, true); });
  add("fs.lstat", [](const json& args) { return stat_path(args, false); });
  add("fs.exists", [](const json& args) -> Result<json> {
    KR_TRY(const std::string path, path_arg(args, "path"));
    KR_TRY(const auto within, within_arg(args));
    struct stat st {};
    int rc;
    if (within) {
      KR_TRY(const PathTarget target, locate_path(path, within, {}));
      rc = ::fstatat(target.folder.get(), target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    } else {
      // lstat does not follow the last link, so a dangling link exists.
      rc = ::lstat(path.c_str(), &st);
    }
    if (rc == 0) return answer(true);
    // Only these two show that nothing is there. Others, such as EACCES, leave the question open
    // and are reported as errors.
    if (errno == ENOENT || errno == ENOTDIR) return answer(false);
    return os_error("exists", path, errno);
  });
  add("fs.mkdir", [](const json& args) { return make_folder(args); });
  add("fs.remove", [](const json& args) -> Result<json> {
    KR_TRY(const std::string path, path_arg(args, "path"));
    KR_TRY(const bool recursive, bool_arg(args, "recursive", false));
    KR_TRY(const auto within, within_arg(args));
    KR_TRY(const PathTarget target, locate_path(path, within, {}));
    KR_CHECK(remove_entry(target, recursive));
    return answer(nullptr);
  });
  // Both paths are confined by the same `within`. Between file systems the call fails with EXDEV,
  // which is passed on; nothing is copied instead.
  add("fs.rename", [](const json& args) -> Result<json> {
    KR_TRY(const std::string from, path_arg(args, "oldPath"));
    KR_TRY(const std::string to, path_arg(args, "newPath"));
    KR_TRY(const auto within, within_arg(args));
    KR_TRY(const PathTarget source, locate_path(from, within, {}));
    KR_TRY(const PathTarget dest, locate_path(to, within, {}));
    // rename(2) replaces an existing file in one step: a partial download over its final name.
    if (::renameat(source.folder.get(), source.name.c_str(), dest.folder.get(), dest.name.c_str()) != 0)
      return os_error("rename", fmt::format("{} to {}", from, to), errno);
    return answer(nullptr);
  });
  add("fs.copy_file", [](const json& args) -> Result<json> {
    KR_TRY(const std::string from, path_arg(args, "fromPath"));
    KR_TRY(const std::string to, path_arg(args, "toPath"));
    KR_TRY(const auto within, within_arg(args));
    KR_CHECK(copy_file(from, to, within));
    return answer(nullptr);
  });
  add("fs.read_file", [](const json& args) -> Result<json> {
    KR_TRY(const std::string path, path_arg(args, "path"));
    KR_TRY(const auto bytes, read_whole(path));
    return answer(proto::base64_bytes::encode(bytes));
  });
  add("fs.read_text_file", [](const json& args) -> Result<json> {
    KR_TRY(const std::string path, path_arg(args, "path"));
    KR_TRY(const auto bytes, read_whole(path));
    return answer(std::string(bytes.begin(), bytes.end()));
  });
  add("fs.write_file", [](const json& args) -> Result<json> {
    KR_TRY(const std::string text, text_arg(args, "data_b64"));
    // Decoded before the file is opened, so bad base64 leaves an existing file as it was.
    KR_TRY(const auto bytes, proto::base64_bytes::decode(text));
    KR_CHECK(write_whole(args, bytes));
    return answer(nullptr);
  });
  add("fs.write_text_file", [](const json& args) -> Result<json> {
    KR_TRY(const std::string text, text_arg(args, "data"));
    // The span only views `text`, which stays alive until `write_whole` returns.
    KR_CHECK(write_whole(args, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    return answer(nullptr);
  });
}

}  // namespace kestrova::shell
