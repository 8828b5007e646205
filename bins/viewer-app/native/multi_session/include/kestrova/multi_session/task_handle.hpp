#pragma once
// The registry's handle on one of a session's tasks (the session task, the clipboard
// task): it can abort the task and tell whether it has ended. Dropping it leaves the task
// running. Made from any handle with abort() and finished().

#include <concepts>
#include <functional>
#include <memory>
#include <utility>

namespace kestrova::multi_session {

template <class H>
concept AbortableTask = requires(const H& h) {
  h.abort();
  { h.finished() } -> std::convertible_to<bool>;
};

class TaskHandle {
 public:
  template <AbortableTask H>
    requires(!std::same_as<std::remove_cvref_t<H>, TaskHandle>)
  explicit TaskHandle(H handle) : handle_(std::make_shared<Model<H>>(std::move(handle))) {}

  // Harmless once the task has ended.
  void abort() const { handle_->abort(); }
  bool finished() const { return handle_->finished(); }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void abort() const = 0;
    virtual bool finished() const = 0;
  };
  template <class H>
  struct Model final : Concept {
    explicit Model(H h) : handle(std::move(h)) {}
    void abort() const override { handle.abort(); }
    bool finished() const override { return handle.finished(); }
    H handle;
  };
  std::shared_ptr<const Concept> handle_;
};

}  // namespace kestrova::multi_session
