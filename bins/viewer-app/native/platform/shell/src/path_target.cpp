/*
 * Turns a path into an open descriptor for its parent folder plus a last name, so later calls can
 * act in that very folder even if the path leading to it changes. `locate_path` checks the text,
 * splits it into parts, opens the starting folder and lets `Walk` enter the parts one by one; the
 * last part is not opened or looked up here. With `within` set, paths outside it and links on the
 * way beneath it are refused; without it, links are followed.
 */
#include "kestrova/shell/path_target.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace kestrova::shell {

namespace {

namespace fs = std::filesystem;

Error os_error(std::string_view step, std::string_view path, int err) {
  return Error(fmt::format("{} {}: {}", step, path, std::strerror(err)), std::error_code(err, std::generic_category()));
}

std::string trimmed(const fs::path& p) {
  std::string s = p.generic_string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Holds a view and a reference into the arguments of `locate_path`, so it must not outlive that
// call.
struct Walk {
  std::string_view path;                   // as given, for messages
  const std::optional<std::string>& within;
  MissingFolders missing;

  bool beneath() const { return within.has_value(); }

  // The folder `name` inside `folder`; beneath `within` a link is refused, not followed.
  Result<OwnedFd> enter(const OwnedFd& folder, const std::string& name) const {
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (beneath() ? O_NOFOLLOW : 0);
    int fd = ::openat(folder.get(), name.c_str(), flags);
    if (fd < 0 && errno == ENOENT && missing.create) {
      // EEXIST means someone else made the entry in between. The second open uses the same flags,
      // so a link placed there is still not followed beneath `within`.
      if (::mkdirat(folder.get(), name.c_str(), missing.mode) != 0 && errno != EEXIST)
        return os_error("mkdir", path, errno);
      fd = ::openat(folder.get(), name.c_str(), flags);
    }
    if (fd >= 0) return OwnedFd(fd);
    // Kept now because the lookup in `refuse_link` can overwrite errno.
    const int err = errno;
    if (beneath()) KR_CHECK(refuse_link(folder, name));
    return os_error("open", path, err);
  }

  // Only explains an open that has already failed: a link gets a permission error, and anything
  // else succeeds here so that `enter` reports the original error.
  Result<void> refuse_link(const OwnedFd& folder, const std::string& name) const {
    struct stat st {};
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      return Error(fmt::format("refusing {}: a symbolic link under {}", path, *within),
                   std::make_error_code(std::errc::permission_denied));
    return {};
  }
};

// Links are followed here, so the starting folder itself may be reached through one even when
// `within` is set.
Result<OwnedFd> open_start(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_error("open", folder, errno);
  return OwnedFd(fd);
}

}  // namespace

// System calls stop at the first NUL, so without this check the path opened could differ from the
// path checked.
Result<void> check_no_nul(std::string_view path) {
  if (path.find('\0') != std::string_view::npos)
    return Error(fmt::format("path {} holds a NUL character", path.substr(0, path.find('\0'))),
                 std::make_error_code(std::errc::invalid_argument));
  return {};
}

Result<PathTarget> locate_path(std::string_view path, const std::optional<std::string>& within,
                               MissingFolders missing) {
  KR_CHECK(check_no_nul(path));
  if (path.empty()) return Error("empty path", std::make_error_code(std::errc::invalid_argument));
  const Walk walk{path, within, missing};
  std::vector<std::string> parts;
  std::string start;
  std::string whole;
  if (within) {
    KR_CHECK(check_no_nul(*within));
    const fs::path root(trimmed(fs::path(*within).lexically_normal()));
    if (!root.is_absolute()) return Error(fmt::format("folder {} is not an absolute path", *within));
    const fs::path given(path);
    // Normalized before the comparison, so ".." cannot climb out unnoticed: with `within` "/data",
    // "a/../../etc" becomes "/etc", whose relative form "../etc" is refused below.
    const fs::path full = (given.is_absolute() ? given : root / given).lexically_normal();
    const fs::path rel = full.lexically_relative(root);
    for (const auto& part : rel)
      if (!part.empty()) parts.push_back(part.string());
    // A leading "." means the path is the `within` folder itself, which is refused too. Comparing
    // by parts also keeps "/database" from passing as inside "/data".
    if (parts.empty() || parts.front() == "." || parts.front() == "..")
      return Error(fmt::format("refusing {}: outside {}", path, *within),
                   std::make_error_code(std::errc::permission_denied));
    start = trimmed(root);
    whole = trimmed(full);
  } else {
    const fs::path given(path);
    // Inner ".." parts are kept for the kernel to resolve, since after a link ".." means the
    // parent of the link's target. A final ".." is no name that a parent folder could hold.
    for (const auto& part : given.relative_path())
      if (!part.empty() && part != ".") parts.push_back(part.string());
    if (parts.empty() || parts.back() == "..") return Error(fmt::format("{} names no file", path));
    start = given.is_absolute() ? "/" : ".";
    whole = std::string(path);
  }
  KR_TRY(OwnedFd folder, open_start(start));
  // Stops before the last part, which becomes the target's name. Each step replaces the previous
  // descriptor.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    KR_TRY(OwnedFd next, walk.enter(folder, parts[i]));
    folder = std::move(next);
  }
  return PathTarget{std::move(folder), parts.back(), std::move(whole), within.has_value()};
}

}  // namespace kestrova::shell
