#include "kestrova/platform/testing/fake_clipboard.hpp"

#include <utility>

namespace kestrova::platform::testing {

void FakeClipboard::answer(std::function<void()> a) {
  ++reads;
  if (hold_reads) pending.push_back(std::move(a));
  else a();
}

void FakeClipboard::answer_pending() {
  auto now = std::move(pending);
  pending.clear();
  for (auto& a : now) a();
}

void FakeClipboard::read_text(Answer<std::optional<std::string>> done) {
  std::optional<std::string> text;
  if (auto* s = std::get_if<std::string>(&content)) text = *s;
  answer([done = std::move(done), text = std::move(text)] { done(text); });
}

void FakeClipboard::read_image(Answer<std::optional<RgbaImage>> done) {
  std::optional<RgbaImage> image;
  if (auto* i = std::get_if<RgbaImage>(&content)) image = *i;
  answer([done = std::move(done), image = std::move(image)] { done(image); });
}

void FakeClipboard::read_file_paths(Answer<Result<std::vector<std::string>>> done) {
  std::vector<std::string> paths;
  if (auto* p = std::get_if<std::vector<std::string>>(&content)) paths = *p;
  answer([done = std::move(done), paths = std::move(paths)] { done(paths); });
}

Result<void> FakeClipboard::write_text(std::string text) {
  ++writes;
  if (fail_writes) return *fail_writes;
  content = std::move(text);
  return {};
}

Result<void> FakeClipboard::write_image(RgbaImage image) {
  ++writes;
  if (fail_writes) return *fail_writes;
  content = std::move(image);
  return {};
}

Result<void> FakeClipboard::set_file_paths(std::vector<std::string> paths) {
  ++writes;
  content = std::monostate{};
  if (fail_writes) return *fail_writes;
  if (!paths.empty()) content = std::move(paths);
  return {};
}

}  // namespace kestrova::platform::testing
