#pragma once
// An in-memory clipboard for the code above the backend. Reads answer at once, inside
// the call, unless `hold_reads` is set; held answers wait in `pending` until
// answer_pending() (or are dropped with drop_pending(), as a backend that never answers).
// Holds one kind of content at a time, like the real clipboard after a write.

#include "kestrova/platform/clipboard_backend.hpp"

#include <cstddef>
#include <functional>
#include <variant>
#include <vector>

namespace kestrova::platform::testing {

class FakeClipboard final : public ClipboardBackend {
 public:
  using Content = std::variant<std::monostate, std::string, RgbaImage, std::vector<std::string>>;

  void read_text(Answer<std::optional<std::string>> done) override;
  void read_image(Answer<std::optional<RgbaImage>> done) override;
  void read_file_paths(Answer<Result<std::vector<std::string>>> done) override;
  Result<void> write_text(std::string text) override;
  Result<void> write_image(RgbaImage image) override;
  Result<void> set_file_paths(std::vector<std::string> paths) override;

  // What another application put there.
  void set_content(Content c) { content = std::move(c); }
  void answer_pending();
  void drop_pending() { pending.clear(); }

  Content content;
  bool hold_reads = false;
  std::optional<Error> fail_writes;
  std::vector<std::function<void()>> pending;
  std::size_t reads = 0;
  std::size_t writes = 0;

 private:
  void answer(std::function<void()> a);
};

}  // namespace kestrova::platform::testing
