/*
 * Removes one entry of an open parent folder, and on request everything below it. Each level is
 * opened relative to the one above and links are removed, not followed, so the removal stays
 * inside the tree. The first real failure ends it, and what was removed by then stays removed.
 */
#include "tree_removal.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::shell {

namespace {

Error os_error(std::string_view step, std::string_view path, int err) {
  return Error(fmt::format("{} {}: {}", step, path, std::strerror(err)), std::error_code(err, std::generic_category()));
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Empties the folder `name` in `parent` and removes it; `path` names it in messages.
Result<void> remove_folder(int parent, const std::string& name, const std::string& path) {
  {
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // Swapped for a link or a file since it was looked at: removed as what it is now.
      if (errno == ELOOP || errno == ENOTDIR) {
        if (::unlinkat(parent, name.c_str(), 0) != 0) return os_error("remove", path, errno);
        return {};
      }
      return os_error("remove", path, errno);
    }
    // On success the stream owns the descriptor and closes it; on failure it is still ours to
    // close, with errno saved first because `close` may change it.
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
      const int err = errno;
      ::close(fd);
      return os_error("remove", path, err);
    }
    const int self = ::dirfd(dir.get());
    for (;;) {
      // `readdir` returns null both at the end and on failure; only an errno cleared beforehand
      // tells them apart.
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) return os_error("remove", path, errno);
        break;
      }
      const std::string child = entry->d_name;
      if (child == "." || child == "..") continue;
      const std::string child_path = path + "/" + child;
      struct stat st {};
      if (::fstatat(self, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Something else removed the entry after it was listed, which is the result wanted anyway.
        if (errno == ENOENT) continue;
        return os_error("remove", child_path, errno);
      }
      if (S_ISDIR(st.st_mode)) {
        // The open stream of each level is held during the recursion, so a deep tree needs one
        // descriptor per level.
        KR_CHECK(remove_folder(self, child, child_path));
      } else if (::unlinkat(self, child.c_str(), 0) != 0 && errno != ENOENT) {
        return os_error("remove", child_path, errno);
      }
    }
  }
  // Fails if an entry was added after the listing, since only an empty folder can be removed.
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return os_error("remove", path, errno);
  return {};
}

}  // namespace

Result<void> remove_entry(const PathTarget& target, bool recursive) {
  const int parent = target.folder.get();
  struct stat st {};
  // Unlike a child that vanishes during the walk, a missing target is an error.
  if (::fstatat(parent, target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_error("remove", target.path, errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent, target.name.c_str(), 0) != 0) return os_error("remove", target.path, errno);
    return {};
  }
  if (recursive) return remove_folder(parent, target.name, target.path);
  // Without `recursive` a folder goes only when it is empty.
  if (::unlinkat(parent, target.name.c_str(), AT_REMOVEDIR) != 0) return os_error("remove", target.path, errno);
  return {};
}

}  // namespace kestrova::shell
