/*
 * Makes folders by name inside a parent that is already open. `mkdirat` itself is the test for a
 * free name, which leaves no gap between checking and making. `make_private_folder` may take over
 * an existing folder after checking its kind and owner, while `make_unique_private_folder` tries
 * random names until one is free.
 */
#include "private_folder.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::shell {

namespace {

constexpr std::string_view kTemplate = "XXXXXX";

Error os_error(std::string_view step, std::string_view path, int err) {
  return Error(fmt::format("{} {}: {}", step, path, std::strerror(err)), std::error_code(err, std::generic_category()));
}

Error refusal(std::string_view path, std::string_view why) {
  return Error(fmt::format("refusing {}: {}", path, why), std::make_error_code(std::errc::permission_denied));
}

}  // namespace

bool is_unique_folder_template(std::string_view name) { return name.ends_with(kTemplate); }

Result<void> make_private_folder(const PathTarget& target, bool accept_existing) {
  const int dir = target.folder.get();
  const char* name = target.name.c_str();
  if (::mkdirat(dir, name, kPrivateFolderMode) == 0) return {};
  if (errno != EEXIST || !accept_existing) return os_error("mkdir", target.path, errno);
  struct stat seen {};
  if (::fstatat(dir, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) return os_error("mkdir", target.path, errno);
  if (S_ISLNK(seen.st_mode)) return refusal(target.path, "a symbolic link");
  // EEXIST is passed by hand, because the successful lookup above left no error of its own in
  // errno.
  if (!S_ISDIR(seen.st_mode)) return os_error("mkdir", target.path, EEXIST);
  if (seen.st_uid != ::geteuid()) return refusal(target.path, "owned by another user");
  // Opened without following a link, so the mode is set on the folder just checked.
  OwnedFd folder(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return os_error("open", target.path, errno);
  struct stat opened {};
  if (::fstat(folder.get(), &opened) != 0) return os_error("stat", target.path, errno);
  // The name was looked up twice, and another folder could have taken it in between; device and
  // inode together show whether both lookups met the same one.
  if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) return refusal(target.path, "replaced while checked");
  // The mask includes the set-id and sticky bits, so 01700 also differs from 0700 and is reset.
  if ((opened.st_mode & 07777) != kPrivateFolderMode && ::fchmod(folder.get(), kPrivateFolderMode) != 0)
    return os_error("chmod", target.path, errno);
  return {};
}

// The name must end with the template, as `is_unique_folder_template` tests; a shorter name would
// make the start index below wrap around.
Result<std::string> make_unique_private_folder(const PathTarget& target) {
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
  std::string name = target.name;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Each attempt rewrites the same last six characters: in "job-XXXXXX" these are indexes 4 to
    // 9, and "job-" stays.
    for (std::size_t i = name.size() - kTemplate.size(); i < name.size(); ++i) name[i] = kLetters[pick(device)];
    if (::mkdirat(target.folder.get(), name.c_str(), kPrivateFolderMode) == 0)
      return Result<std::string>(boost::system::in_place_value, name);
    // Only a taken name is worth another attempt; any other error would just repeat.
    if (errno != EEXIST) return os_error("mkdir", target.path, errno);
  }
  return os_error("mkdir", target.path, EEXIST);
}

}  // namespace kestrova::shell
