/*
 * Each read copies the stored value into a closure when it is called and passes it to one helper,
 * which logs it, then drops, queues or runs it; a held read thus answers with what was there when
 * asked, whatever is written since.
 */
#include "kestrova/platform/testing/fake_clipboard.hpp"

#include <utility>

namespace kestrova::platform::testing {

void FakeClipboard::answer(const char* what, std::function<void()> a) {
  reads.emplace_back(what);
  if (lose_reads) return;
  if (hold_reads) pending.push_back(std::move(a));
  else a();
}

void FakeClipboard::answer_pending() {
  // Moved out first, so reads started by an answer queue for the next round and leave the list
  // being walked alone.
  auto now = std::move(pending);
  pending.clear();
  for (auto& a : now) a();
}

void FakeClipboard::read_text(Answer<std::optional<std::string>> done) {
  answer("text", [done = std::move(done), v = text] { done(v); });
}

void FakeClipboard::read_image(Answer<std::optional<RgbaImage>> done) {
  answer("image", [done = std::move(done), v = image] { done(v); });
}

void FakeClipboard::read_file_paths(Answer<Result<std::vector<std::string>>> done) {
  answer("files", [done = std::move(done), v = files] { done(v); });
}

Result<void> FakeClipboard::write_text(std::string t) {
  if (fail_writes) return *fail_writes;
  clear();
  text = std::move(t);
  return {};
}

Result<void> FakeClipboard::write_image(RgbaImage i) {
  if (fail_writes) return *fail_writes;
  clear();
  image = std::move(i);
  return {};
}

Result<void> FakeClipboard::set_file_paths(std::vector<std::string> paths) {
  // Cleared before the failure check, unlike in the other writes: a failed call still empties the
  // clipboard.
  clear();
  if (fail_writes) return *fail_writes;
  files = std::move(paths);
  return {};
}

}  // namespace kestrova::platform::testing
