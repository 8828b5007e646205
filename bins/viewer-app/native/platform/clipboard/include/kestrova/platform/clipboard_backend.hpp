#pragma once
// The desktop clipboard as the viewer uses it: text, an RGBA image and a list of copied
// files. Main thread only. Reads answer through their callback later, on the main
// thread, exactly once, and never run a nested event loop, so no page command can slip
// in while one is pending. Writes take effect at once.
//
//   backend.read_text([](std::optional<std::string> text) { ... });
//   if (auto r = backend.write_text("hello"); !r) log(r.error());

#include "kestrova/clipboard_image/png_codec.hpp"
#include "kestrova/error.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::platform {

using clipboard_image::RgbaImage;

class ClipboardBackend {
 public:
  template <class T>
  using Answer = std::function<void(T)>;

  virtual ~ClipboardBackend() = default;

  // The clipboard's text as UTF-8; nothing when it holds none or the read failed.
  virtual void read_text(Answer<std::optional<std::string>> done) = 0;
  // The clipboard's image as 8-bit RGBA, rows without padding; nothing when none.
  virtual void read_image(Answer<std::optional<RgbaImage>> done) = 0;
  // The paths of the files on the clipboard, in order; empty when it holds none.
  virtual void read_file_paths(Answer<Result<std::vector<std::string>>> done) = 0;

  // Replace the clipboard's contents.
  virtual Result<void> write_text(std::string text) = 0;
  virtual Result<void> write_image(RgbaImage image) = 0;
  // Empties the clipboard first, whatever follows; an empty list leaves it empty.
  // A failure to offer the list: "NSPasteboard writeObjects returned false".
  virtual Result<void> set_file_paths(std::vector<std::string> paths) = 0;
};

}  // namespace kestrova::platform
