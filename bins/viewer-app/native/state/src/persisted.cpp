#include "kestrova/state/persisted.hpp"

#include "kestrova/state/persisted_json.hpp"
#include "kestrova/state/secrets.hpp"
#include "target_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kestrova::state {
namespace {

namespace fs = std::filesystem;

Error os_error() { return Error(std::error_code(errno, std::system_category())); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a failing close is seen.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

Result<std::string> read_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return os_error();
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    if (n == 0) return Result<std::string>(boost::system::in_place_value, std::move(out));
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Owner-only: the file can hold a legacy bearer token.
Result<void> write_private_file(const fs::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return os_error();
  // A temporary file left by an older save may carry wider permissions.
  if (::fchmod(fd.get(), 0600) != 0) return os_error();
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (!fd.close()) return os_error();
  return {};
}

// Creates the folder and its missing ancestors, owner-only; existing ones stay as they are.
Result<void> make_folders(const fs::path& dir) {
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return os_error();
    struct stat st {};
    if (::stat(partial.c_str(), &st) != 0) return os_error();
    if (!S_ISDIR(st.st_mode)) return Error(std::make_error_code(std::errc::not_a_directory));
  }
  return {};
}

// Moves a token left by older builds into the keychain; never fails the load.
void migrate_legacy_token(Persisted& record, const StateEnv& env) {
  if (!record.auth_token) return;
  std::string token = std::move(*record.auth_token);
  record.auth_token.reset();
  if (auto stored = save_auth_token(*env.secrets, token); !stored) {
    log_to(kStateTarget, spdlog::level::warn,
           "couldn't migrate auth token into keychain; leaving in state.json for now",
           stored.error().message());
    record.auth_token = std::move(token);
    return;
  }
  log_to(kStateTarget, spdlog::level::info, "migrated auth token from state.json to OS keychain");
  if (auto saved = record.save(env); !saved) {
    log_to(kStateTarget, spdlog::level::warn, "failed to rewrite state.json post-migration",
           saved.error().message());
  }
}

}  // namespace

Result<fs::path> state_path(const StateEnv& env) {
  KR_TRY(fs::path dir, with_context(env.config_dir(), "resolve app_config_dir"));
  // Built in place: a path would also convert to an Error.
  return Result<fs::path>(boost::system::in_place_value, dir / "state.json");
}

Result<Persisted> Persisted::load(const StateEnv& env) {
  KR_TRY(const fs::path path, state_path(env));
  // Anything that keeps us from seeing the file (no folder, no permission) means "no file".
  std::error_code ec;
  if (!fs::exists(path, ec) || ec) return Persisted{};
  KR_TRY(const std::string bytes, with_context(read_file(path), "read " + path.string()));
  KR_TRY(Persisted record, with_context(parse_persisted(bytes), "parse " + path.string()));
  migrate_legacy_token(record, env);
  return record;
}

Result<void> Persisted::save(const StateEnv& env) const {
  KR_TRY(const fs::path path, state_path(env));
  if (path.has_parent_path()) {
    const fs::path dir = path.parent_path();
    KR_CHECK(with_context(make_folders(dir), "mkdir " + dir.string()));
  }
  KR_TRY(const std::string bytes, with_context(serialise_persisted(*this), "serialise state"));
  fs::path tmp = path;
  tmp.replace_extension("json.tmp");
  KR_CHECK(with_context(write_private_file(tmp, bytes), "write " + tmp.string()));
  // One step: readers see either the old file or the whole new one.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    return os_error().context("rename " + tmp.string());
  }
  return {};
}

}  // namespace kestrova::state
