#pragma once
// An in-memory clipboard for the code above the backend. It may offer text and an image
// at once, as a browser's copied picture does; every write replaces all of it. Reads
// answer at once, inside the call, unless `hold_reads` is set: then the answers wait in
// `pending` until answer_pending(), or are dropped unanswered with drop_pending().
// With `lose_reads` every answer is dropped at once.

#include "kestrova/platform/clipboard_backend.hpp"

#include <cstddef>
#include <functional>
#include <vector>

namespace kestrova::platform::testing {

class FakeClipboard final : public ClipboardBackend {
 public:
  void read_text(Answer<std::optional<std::string>> done) override;
  void read_image(Answer<std::optional<RgbaImage>> done) override;
  void read_file_paths(Answer<Result<std::vector<std::string>>> done) override;
  Result<void> write_text(std::string text) override;
  Result<void> write_image(RgbaImage image) override;
  Result<void> set_file_paths(std::vector<std::string> paths) override;

  void clear() {
    text.reset();
    image.reset();
    files.clear();
  }
  void answer_pending();
  void drop_pending() { pending.clear(); }

  std::optional<std::string> text;
  std::optional<RgbaImage> image;
  std::vector<std::string> files;

  bool hold_reads = false;
  bool lose_reads = false;  // a backend that drops its callbacks unanswered
  std::optional<Error> fail_writes;
  std::vector<std::function<void()>> pending;
  // "text", "image" or "files" per read, in order.
  std::vector<std::string> reads;

 private:
  void answer(const char* what, std::function<void()> a);
};

}  // namespace kestrova::platform::testing
