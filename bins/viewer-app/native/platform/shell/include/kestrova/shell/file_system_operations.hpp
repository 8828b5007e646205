#pragma once
// The page's local files: "fs.*" and "resources.close". Every path is allowed (hidden
// entries too); bytes travel as standard base64 text. Open files are numbered handles
// that live until "resources.close" or until the handles table goes.
//
//   rid = fs.open {path, options: {read, write, append, truncate, create, createNew, mode, noFollow}}
//   fs.read {rid, len} -> base64 text, or null at the end of the file
//   fs.write {rid, data_b64 | data_ref} -> bytes written; fs.seek {rid, offset, whence} -> position
//   fs.read_held {rid, len} -> {ref, length}, or null at the end: the bytes stay in `held`,
//     owned by the page's reads
//   fs.release_held {refs} -> null: hands held refs back at once, not behind queued file
//     work; unknown ones are passed over, and a ref an fs.write was called with stays
//     with that write (the write pins it as it is called)
//   fs.mkdir {path, recursive, private} -> null, or the path made for a unique folder
//
// Operations that create, write or remove take an optional `within`: the folder the user
// chose. Their path must then stay beneath it and no symbolic link below it is followed
// (see path_target.hpp). `private` folders are the user's alone (0700); a private path whose
// name ends in "XXXXXX" is made as a new folder with a random suffix. Nothing follows a link
// when removing, and a whole-file write or copy that fails removes the file it created.
// All of them run in the order the page called them, on the thread `run` gives them.

#include "kestrova/error.hpp"
#include "kestrova/shell/held_chunks.hpp"
#include "kestrova/shell/shell_operations.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kestrova::shell {

class FileHandles {
 public:
  FileHandles() = default;
  FileHandles(const FileHandles&) = delete;
  FileHandles& operator=(const FileHandles&) = delete;
  ~FileHandles();

  struct OpenFile {
    int fd = -1;
    std::string path;  // as opened, for messages
  };

  std::uint64_t add(int fd, std::string path);
  Result<OpenFile> get(std::uint64_t rid) const;
  Result<void> close(std::uint64_t rid);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, OpenFile> fds_;
  std::uint64_t next_ = 1;
};

// Where the operations run: on the caller's thread (run_here), or handed to a worker that
// keeps their order (SerialWorker::post), so that file bytes keep off the main thread.
using FileWork = std::function<void(std::function<void()> task)>;
void run_here(std::function<void()> task);

void add_file_system_operations(ShellOperations& ops, std::shared_ptr<FileHandles> handles,
                                FileWork run = run_here, std::shared_ptr<HeldChunks> held = nullptr);

}  // namespace kestrova::shell
