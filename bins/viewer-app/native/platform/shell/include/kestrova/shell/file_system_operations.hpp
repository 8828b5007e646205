#pragma once
// The page's local files: "fs.*" and "resources.close". Every path is allowed (hidden
// entries too); bytes travel as standard base64 text. Open files are numbered handles
// that live until "resources.close" or until the handles table goes.
//
//   rid = fs.open {path, options: {read, write, append, truncate, create, createNew}}
//   fs.read {rid, len} -> base64 text, or null at the end of the file
//   fs.write {rid, data_b64} -> bytes written; fs.seek {rid, offset, whence} -> position

#include "kestrova/error.hpp"
#include "kestrova/shell/shell_operations.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace kestrova::shell {

class FileHandles {
 public:
  FileHandles() = default;
  FileHandles(const FileHandles&) = delete;
  FileHandles& operator=(const FileHandles&) = delete;
  ~FileHandles();

  std::uint64_t add(int fd);
  Result<int> get(std::uint64_t rid) const;
  Result<void> close(std::uint64_t rid);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, int> fds_;
  std::uint64_t next_ = 1;
};

void add_file_system_operations(ShellOperations& ops, std::shared_ptr<FileHandles> handles);

}  // namespace kestrova::shell
