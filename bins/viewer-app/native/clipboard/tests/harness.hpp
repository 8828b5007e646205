#pragma once
// One io_context stands in for both the runtime and the main thread: posted clipboard
// jobs run on it between the task's steps, and the fake clipboard answers inside them.

#include "kestrova/clipboard_sync/clipboard_poll.hpp"
#include "kestrova/platform/testing/fake_clipboard.hpp"
#include "kestrova/test_support/log_capture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace kestrova::clipboard_sync::testing {

namespace asio = boost::asio;

// What the poll sent, in order, over both queues.
using Sent = std::variant<proto::InputEvent, proto::FileStreamClient>;

struct Harness {
  asio::io_context io;
  std::shared_ptr<platform::testing::FakeClipboard> fake = std::make_shared<platform::testing::FakeClipboard>();
  std::shared_ptr<ClipboardPolicyGate> gate = std::make_shared<ClipboardPolicyGate>("s1");
  std::vector<Sent> sent;
  bool input_open = true;
  bool file_ops_open = true;
  bool drop_posts = false;  // the main loop has gone: posted jobs are destroyed unrun
  std::chrono::milliseconds answer_limit{2'000};

  Harness() { gate->decide(std::nullopt); }

  MainThreadClipboard clipboard() {
    return {[this](std::function<void()> job) {
              if (!drop_posts) asio::post(io, std::move(job));
            },
            fake, answer_limit};
  }

  ClipboardPollOutputs outputs() {
    return {.send_input = [this](proto::InputEvent e) { return input_open && (sent.emplace_back(std::move(e)), true); },
            .send_file_op =
                [this](proto::FileStreamClient m) { return file_ops_open && (sent.emplace_back(std::move(m)), true); },
            .input_closed = [this] { return !input_open; }};
  }

  ClipboardPoller poller(PngEncoder encode = {}) {
    return ClipboardPoller({.clipboard = clipboard(), .policy = gate, .encode_png = std::move(encode)}, outputs());
  }

  // Runs one awaitable to its end on the io_context.
  template <class T>
  T run(asio::awaitable<T> a) {
    std::optional<T> out;
    std::exception_ptr failed;
    asio::co_spawn(io, std::move(a), [&](std::exception_ptr e, T v) {
      failed = e;
      out.emplace(std::move(v));
    });
    io.restart();
    io.run();
    if (failed) std::rethrow_exception(failed);
    return std::move(*out);
  }

  // Texts and PNG sizes sent since the last call, as short descriptions.
  std::vector<std::string> take_sent() {
    std::vector<std::string> out;
    for (auto& s : sent) {
      if (auto* e = std::get_if<proto::InputEvent>(&s)) {
        out.push_back("text:" + std::get<proto::InputEvent::ClipboardText>(*e).text.substr(0, 20));
      } else {
        out.push_back("png:" + std::to_string(std::get<proto::FileStreamClient::ClipboardImage>(
                                                   std::get<proto::FileStreamClient>(s))
                                                   .png.size()));
      }
    }
    sent.clear();
    return out;
  }
};

inline platform::RgbaImage image_of(std::size_t w, std::size_t h, std::uint8_t seed) {
  platform::RgbaImage img{.rgba = std::vector<std::uint8_t>(w * h * 4, seed), .width = w, .height = h};
  return img;
}

class LogLines : public test_support::LogCapture {
 public:
  LogLines() : test_support::LogCapture("%l %n %v") {}
};

}  // namespace kestrova::clipboard_sync::testing
