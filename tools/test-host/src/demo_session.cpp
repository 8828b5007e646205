#include "kestrova/test_host/demo_session.hpp"

#include "kestrova/test_host/demo_encoder.hpp"
#include "kestrova/test_host/demo_files.hpp"
#include "kestrova/test_host/demo_picture.hpp"
#include "kestrova/test_host/demo_tone.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <deque>
#include <memory>
#include <variant>

namespace kestrova::test_host {

namespace asio = boost::asio;

namespace {

constexpr std::uint32_t kKeyframe = 1u << 0;
constexpr std::uint32_t kClipboardText = 1u << 6;
constexpr std::uint32_t kAudioData = 1u << 8;
constexpr std::chrono::milliseconds kDirectConnectLimit{4000};

// The direct connections, taken while the video goes on over the relay.
struct DirectDial {
  bool done = false;
  Result<void> result;
};

asio::awaitable<void> dial_direct(TestHost& host, std::shared_ptr<DirectDial> dial) {
  dial->result = co_await host.connect_direct(kDirectConnectLimit);
  dial->done = true;
}

// The file stream, served as the viewer's messages arrive rather than between video
// frames. What the host has to send waits in `outgoing`, its write queue, whose size is
// the load it reports as pressure.
struct FileService {
  bool stop = false;
  bool ended = false;
  Result<void> result;
};

constexpr std::chrono::milliseconds kFileServiceWake{200};  // how soon it sees `stop`
constexpr std::uint64_t kReadAhead = 256 * 1024;

std::uint64_t payload_bytes(const std::deque<proto::FileStreamServer>& queue) {
  std::uint64_t n = 0;
  for (const auto& m : queue)
    if (const auto* c = std::get_if<proto::FileStreamServer::DownloadChunk>(
            &static_cast<const proto::FileStreamServer::variant&>(m)))
      n += c->bytes.size();
  return n;
}

// The session's only waiter on the host.
asio::awaitable<void> serve_files(TestHost& host, std::filesystem::path folder, FilePressure pressure,
                                  std::function<void(const std::string&)> report,
                                  std::shared_ptr<FileService> service) {
  DemoFiles files(std::move(folder), DemoFiles::kOpeningWindow, pressure);
  std::deque<proto::FileStreamServer> outgoing;
  std::size_t seen = 0;
  while (!service->stop && !host.primary_finished()) {
    // Everything the viewer has sent so far; nothing is sent meanwhile, so the record
    // stays put.
    for (; seen < host.file_ops().size(); ++seen) {
      const auto& message = host.file_ops()[seen].message;
      for (auto& answer : files.handle(message)) outgoing.push_back(std::move(answer));
      if (const auto* r = std::get_if<proto::FileStreamClient::Request>(
              &static_cast<const proto::FileStreamClient::variant&>(message))) {
        report(fmt::format("file op {}", r->req.request_id));
      }
    }
    // File bytes are read only as the stream takes them: what waits here is the host's own
    // backlog, never the credit the viewer granted.
    if (payload_bytes(outgoing) < kReadAhead)
      for (auto& chunk : files.send_ready(kReadAhead)) outgoing.push_back(std::move(chunk));
    // The load goes out ahead of what makes it.
    if (auto load = files.write_queue_changed(payload_bytes(outgoing))) outgoing.push_front(std::move(*load));
    if (outgoing.empty()) {
      co_await host.wait_until(
          [&] { return service->stop || host.primary_finished() || seen < host.file_ops().size(); },
          kFileServiceWake);
      continue;
    }
    const auto next = std::move(outgoing.front());
    outgoing.pop_front();
    if (auto sent = co_await host.send_file_op(next); !sent) {
      service->result = std::move(sent.error()).context("demo host file stream");
      break;
    }
    if (const auto* p = std::get_if<proto::FileStreamServer::Pressure>(
            &static_cast<const proto::FileStreamServer::variant&>(next))) {
      report(fmt::format("pressure {}", p->level));
    }
  }
  service->ended = true;
}

asio::awaitable<Result<void>> stream(TestHost& host, const DemoSessionOptions& options,
                                     const std::function<void(const std::string&)>& report,
                                     const std::shared_ptr<DirectDial>& dial,
                                     const std::shared_ptr<FileService>& files) {
  auto encoder = DemoEncoder::open(options.width, options.height, options.fps);
  if (!encoder) co_return encoder.error();
  DemoPicture picture(options.width, options.height);
  // Sound is a bonus: without libopus the picture goes on alone.
  auto tone = DemoTone::open();
  if (!tone) report("no sound: " + tone.error().chain());

  const std::string offer = options.clipboard_offer;
  const std::span<const std::uint8_t> offer_bytes(reinterpret_cast<const std::uint8_t*>(offer.data()), offer.size());
  KR_CO_CHECK(co_await host.send_frame(kClipboardText, 0, offer_bytes));

  const auto period = std::chrono::microseconds(1'000'000 / options.fps);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  std::size_t seen = 0;
  bool keyframe = true;
  bool switched = false;
  for (int index = 0; !host.primary_finished(); ++index) {
    // Between two frames, so that the picture goes on across the switch.
    if (dial && dial->done && !switched && std::chrono::steady_clock::now() - start >= *options.direct_after) {
      switched = true;
      auto moved = dial->result ? co_await host.switch_direct() : dial->result;
      report(moved ? std::string("direct path") : "staying on the relay: " + moved.error().chain());
    }
    for (; seen < host.inputs().size(); ++seen) {
      const auto& event = static_cast<const proto::InputEvent::variant&>(host.inputs()[seen].event);
      if (const auto* b = std::get_if<proto::InputEvent::MouseButton>(&event); b && b->pressed) {
        picture.add_click(b->x, b->y);
        report(fmt::format("click {:.3f} {:.3f}", b->x, b->y));
      } else if (const auto* k = std::get_if<proto::InputEvent::Key>(&event)) {
        report(fmt::format("key {} {}{}{}{}{}", proto::wire_name(k->key), k->pressed ? "down" : "up",
                           k->mods.shift ? " shift" : "", k->mods.ctrl ? " ctrl" : "", k->mods.alt ? " alt" : "",
                           k->mods.meta ? " meta" : ""));
      } else if (const auto* t = std::get_if<proto::InputEvent::TypeChar>(&event)) {
        picture.add_text(t->text);
        report(fmt::format("typed {}", t->text));
      } else if (const auto* c = std::get_if<proto::InputEvent::ClipboardText>(&event)) {
        report(fmt::format("clipboard {}", c->text));
      } else if (const auto* h = std::get_if<proto::InputEvent::HostControl>(&event);
                 h && std::holds_alternative<proto::HostControlCmd::ForceKeyframe>(
                          static_cast<const proto::HostControlCmd::variant&>(h->cmd))) {
        keyframe = true;
        report("keyframe requested");
      }
    }
    // A file stream that failed ends the session with its error.
    if (files && files->ended && !files->result) co_return files->result.error();
    const auto now = std::chrono::system_clock::now();
    const auto wall_us = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count());
    auto au = encoder->encode(picture.draw(index, now), keyframe);
    if (!au) co_return au.error();
    keyframe = false;
    const auto pts = options.wall_clock_pts ? wall_us
                                            : static_cast<std::uint64_t>(index) * static_cast<std::uint64_t>(period.count());
    const std::span<const std::uint8_t> bytes(au->bytes);
    KR_CO_CHECK(co_await host.send_frame(au->keyframe ? kKeyframe : 0, pts, bytes));

    // The tone keeps up with the clock once the viewer has opened its audio stream.
    while (tone && host.audio_wake() &&
           std::chrono::microseconds(tone->next_pts_us()) <= std::chrono::steady_clock::now() - start) {
      const auto audio_pts = tone->next_pts_us();
      auto packet = tone->next();
      if (!packet) co_return packet.error();
      if (packet->empty()) continue;
      const std::span<const std::uint8_t> audio(*packet);
      KR_CO_CHECK(co_await host.send_audio(kAudioData, audio_pts, audio));
    }
    next += period;
    timer.expires_at(next);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return Error("demo session timer: " + ec.message());
  }
  report("viewer left");
  co_return Result<void>{};
}

}  // namespace

asio::awaitable<Result<void>> run_demo_session(TestHost& host, DemoSessionOptions options,
                                               std::function<void(const std::string&)> report) {
  std::shared_ptr<DirectDial> dial;
  if (options.direct_after) {
    dial = std::make_shared<DirectDial>();
    asio::co_spawn(co_await asio::this_coro::executor, dial_direct(host, dial), asio::detached);
  }
  std::shared_ptr<FileService> files;
  if (!options.folder.empty()) {
    files = std::make_shared<FileService>();
    asio::co_spawn(co_await asio::this_coro::executor,
                   serve_files(host, options.folder, options.file_pressure, report, files), asio::detached);
  }
  auto streamed = co_await stream(host, options, report, dial, files);
  // Both use the host: the dial ends within its own limit, the file service at its next
  // wake-up, or at once if it was sending (the stream is abandoned).
  if (files && !files->ended) {
    files->stop = true;
    host.reset_file_op_stream();
  }
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while ((dial && !dial->done) || (files && !files->ended)) {
    timer.expires_after(std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  co_return streamed;
}

}  // namespace kestrova::test_host
