/*
 * Text and image reads have the same shape: the posted job passes its answer callable to the
 * backend, which may call it later, and the result is flattened to an optional. The poll therefore
 * treats an empty clipboard, a dropped job and a time-out alike.
 */
#include "kestrova/clipboard_sync/main_thread_reads.hpp"

#include "ask_main_thread.hpp"

namespace kestrova::clipboard_sync {

namespace {

// Looked up by index: alternative 0 is the answer, itself an optional that may be empty, and the
// other one is NoAnswer.
template <class T>
std::optional<T> value_or_nothing(std::variant<std::optional<T>, detail::NoAnswer> r) {
  if (auto* v = std::get_if<0>(&r)) return std::move(*v);
  return std::nullopt;
}

}  // namespace

// The reference is used after the coroutine first suspends, so the caller's object must outlive
// the wait; the poller passes its own member.
boost::asio::awaitable<std::optional<std::string>> read_clipboard_text(const MainThreadClipboard& clipboard) {
  using Answer = std::optional<std::string>;
  std::function<void(std::function<void(Answer)>)> job = [backend = clipboard.backend](auto answer) {
    if (backend) backend->read_text(std::move(answer));
  };
  auto r = co_await detail::ask_main_thread<Answer>(clipboard.post, std::move(job), clipboard.answer_limit);
  co_return value_or_nothing(std::move(r));
}

boost::asio::awaitable<std::optional<platform::RgbaImage>> read_clipboard_image(const MainThreadClipboard& clipboard) {
  using Answer = std::optional<platform::RgbaImage>;
  std::function<void(std::function<void(Answer)>)> job = [backend = clipboard.backend](auto answer) {
    if (backend) backend->read_image(std::move(answer));
  };
  auto r = co_await detail::ask_main_thread<Answer>(clipboard.post, std::move(job), clipboard.answer_limit);
  co_return value_or_nothing(std::move(r));
}

}  // namespace kestrova::clipboard_sync
