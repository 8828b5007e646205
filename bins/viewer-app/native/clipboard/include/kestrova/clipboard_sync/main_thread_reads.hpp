#pragma once
// One clipboard read from a runtime task: the read is posted to the main thread and its
// answer awaited. Nothing comes back when the clipboard holds no such value, when the
// closure was dropped unrun, or when no answer came within the limit.

#include "kestrova/clipboard_sync/main_thread.hpp"
#include "kestrova/platform/clipboard_backend.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace kestrova::clipboard_sync {

struct MainThreadClipboard {
  PostToMain post;
  // Used on the main thread only. None (no display): reads and commands get no answer,
  // host values are dropped.
  std::shared_ptr<platform::ClipboardBackend> backend;
  std::chrono::milliseconds answer_limit = kMainThreadAnswerLimit;
};

boost::asio::awaitable<std::optional<std::string>> read_clipboard_text(const MainThreadClipboard& clipboard);
boost::asio::awaitable<std::optional<platform::RgbaImage>> read_clipboard_image(const MainThreadClipboard& clipboard);

}  // namespace kestrova::clipboard_sync
