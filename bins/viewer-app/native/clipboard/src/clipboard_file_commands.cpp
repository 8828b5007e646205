/*
 * Both commands wrap their clipboard work in a job, let ask_main_thread post it and wait, then
 * turn what comes back into the command's result. Three outcomes are told apart: no answer, an
 * answer that carries a backend error, and success. The first becomes a "join" error that says
 * whether the job was dropped or ran out of time; the second hands on the backend's own message.
 */
#include "kestrova/clipboard_sync/clipboard_file_commands.hpp"

#include "ask_main_thread.hpp"
#include "kestrova/log/log.hpp"

#include <fmt/format.h>

namespace kestrova::clipboard_sync {

namespace {

// The runtime's join-error text for a main-thread job that did not finish.
std::string join_error(detail::NoAnswer why, std::chrono::milliseconds limit) {
  if (why == detail::NoAnswer::Dropped) return "the main thread dropped the job before it finished";
  return fmt::format("the main thread did not finish the job within {} ms", limit.count());
}

}  // namespace

boost::asio::awaitable<Result<void>> set_clipboard_files(MainThreadClipboard clipboard,
                                                         std::vector<std::string> paths) {
  // Counted before paths is moved into the job, since the closing log record needs it too.
  const std::size_t n = paths.size();
  log::info("viewer_app_lib", "set_clipboard_files invoked", {{"n", n}});
  using Answer = Result<void>;
  std::function<void(std::function<void(Answer)>)> job = [backend = clipboard.backend,
                                                           paths = std::move(paths)](auto answer) mutable {
    // Without a backend the job returns unanswered. Its answer callable is destroyed with the
    // queue's sender inside, so the caller gets Dropped once the job has run instead of waiting
    // out the limit.
    if (backend) answer(backend->set_file_paths(std::move(paths)));
  };
  // A job that has started by the limit is waited for once more, so at the default 10,000 ms this
  // can take about 20 s, while the error text still names the single limit.
  auto r = co_await detail::ask_main_thread<Answer>(clipboard.post, std::move(job), clipboard.answer_limit);
  if (auto* why = std::get_if<detail::NoAnswer>(&r)) {
    co_return Error(fmt::format("set_clipboard_files join: {}", join_error(*why, clipboard.answer_limit)));
  }
  auto& done = std::get<Answer>(r);
  if (!done) {
    const std::string text = done.error().message();
    log::warn("viewer_app_lib", "set_clipboard_files failed", {{"error", text}});
    co_return Error(text);
  }
  log::info("viewer_app_lib", "set_clipboard_files OK (CF_HDROP set)", {{"n", n}});
  co_return Result<void>{};
}

boost::asio::awaitable<Result<std::vector<std::string>>> read_local_clipboard_files(MainThreadClipboard clipboard) {
  using Answer = Result<std::vector<std::string>>;
  std::function<void(std::function<void(Answer)>)> job = [backend = clipboard.backend](auto answer) {
    if (backend) backend->read_file_paths(std::move(answer));
  };
  auto r = co_await detail::ask_main_thread<Answer>(clipboard.post, std::move(job), clipboard.answer_limit);
  if (auto* why = std::get_if<detail::NoAnswer>(&r)) {
    co_return Error(fmt::format("read_local_clipboard_files join: {}", join_error(*why, clipboard.answer_limit)));
  }
  auto& paths = std::get<Answer>(r);
  if (!paths) co_return Error(paths.error().message());
  // No files is a normal answer: an empty list is returned and nothing is logged.
  if (!paths->empty()) {
    log::info("viewer_app_lib", "read_local_clipboard_files: CF_HDROP present", {{"n", paths->size()}});
  }
  co_return std::move(*paths);
}

}  // namespace kestrova::clipboard_sync
