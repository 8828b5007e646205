#pragma once
// Where the host's clipboard text and images go: the local clipboard. The event sink
// calls it from the engine's tasks; an implementation posts the write to the thread
// that owns the clipboard and returns at once, handling and logging its own failures.

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::multi_session {

class LocalClipboardWriter {
 public:
  virtual ~LocalClipboardWriter() = default;
  virtual void write_clipboard_text(std::string text) = 0;
  virtual void write_clipboard_image(std::vector<std::uint8_t> png) = 0;
};

}  // namespace kestrova::multi_session
