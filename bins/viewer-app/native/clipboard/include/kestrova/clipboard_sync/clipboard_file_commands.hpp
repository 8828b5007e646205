#pragma once
// The bodies of the page's two clipboard-file commands. GTK is not thread-safe, so the
// clipboard work runs on the main thread; the command's task waits for it there.
// Errors: message() is the text the page receives.
//
//   auto r = co_await set_clipboard_files(ctx, paths);          // null, or the error text
//   auto paths = co_await read_local_clipboard_files(ctx);      // array of paths

#include "kestrova/clipboard_sync/main_thread_reads.hpp"
#include "kestrova/error.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace kestrova::clipboard_sync {

// Empties the clipboard, then offers the paths as a file list. Errors:
// "NSPasteboard writeObjects returned false", "set_clipboard_files join: {}".
boost::asio::awaitable<Result<void>> set_clipboard_files(MainThreadClipboard clipboard, std::vector<std::string> paths);

// The paths of the files on the clipboard, in order (empty when it holds none).
// Errors: "read_local_clipboard_files join: {}".
boost::asio::awaitable<Result<std::vector<std::string>>> read_local_clipboard_files(MainThreadClipboard clipboard);

}  // namespace kestrova::clipboard_sync
