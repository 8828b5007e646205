#pragma once
// The queue of one frame-server client: at most two whole messages, many producers (the
// encode threads, through FrameSender copies) and one consumer (the connection's pump).
// A producer never waits: it reserves a place first, which fails when both places are
// taken or the consumer has gone, and only then builds and sends its message, so a slow
// page makes the encoder skip work instead of piling pictures up.
//
//   auto [sender, receiver] = make_frame_queue(2, wake);
//   if (auto place = sender.try_reserve()) place->send(std::move(bytes));  // any thread
//   while (auto msg = receiver.try_pop()) ...;                              // consumer

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kestrova::native_ws {

using FrameMessage = std::vector<std::uint8_t>;

namespace detail {
struct FrameQueueCore;
}

// One reserved place. send() fills it and never fails; dropping it unsent gives the place back.
class FramePlace {
 public:
  FramePlace(FramePlace&& other) noexcept;
  FramePlace& operator=(FramePlace&&) = delete;
  FramePlace(const FramePlace&) = delete;
  ~FramePlace();

  void send(FrameMessage message) &&;

 private:
  friend class FrameSender;
  explicit FramePlace(std::shared_ptr<detail::FrameQueueCore> core);
  std::shared_ptr<detail::FrameQueueCore> core_;
};

// A producer handle; copies share the queue.
class FrameSender {
 public:
  std::optional<FramePlace> try_reserve() const;
  bool same_queue(const FrameSender& other) const { return core_ == other.core_; }

 private:
  friend class FrameReceiver;
  friend std::pair<FrameSender, class FrameReceiver> make_frame_queue(std::size_t, std::function<void()>);
  explicit FrameSender(std::shared_ptr<detail::FrameQueueCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::FrameQueueCore> core_;
};

// The consumer end; dropping it closes the queue for every sender.
class FrameReceiver {
 public:
  FrameReceiver(FrameReceiver&&) noexcept = default;
  FrameReceiver& operator=(FrameReceiver&&) = delete;
  FrameReceiver(const FrameReceiver&) = delete;
  ~FrameReceiver();

  std::optional<FrameMessage> try_pop();

 private:
  friend std::pair<FrameSender, FrameReceiver> make_frame_queue(std::size_t, std::function<void()>);
  explicit FrameReceiver(std::shared_ptr<detail::FrameQueueCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::FrameQueueCore> core_;
};

// `wake` runs on the producer's thread after each send, outside the queue's lock; the
// consumer uses it to get back to try_pop().
std::pair<FrameSender, FrameReceiver> make_frame_queue(std::size_t capacity, std::function<void()> wake);

}  // namespace kestrova::native_ws
