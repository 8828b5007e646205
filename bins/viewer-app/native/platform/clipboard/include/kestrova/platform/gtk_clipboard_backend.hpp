#pragma once
// The clipboard on GTK 3 (the desktop's CLIPBOARD selection). Reads go through
// gtk_clipboard_request_*, never the wait_for_* calls, whose nested main loop would run
// page commands in the middle of a read. Files are offered as text/uri-list and as the
// file managers' x-special/gnome-copied-files, and read from either.
//
// Create and use it on the main thread after GTK is up; create() fails without a display.

#include "kestrova/platform/clipboard_backend.hpp"

#include <memory>

typedef struct _GtkClipboard GtkClipboard;

namespace kestrova::platform {

// The last PNG read from the clipboard and its pixels.
struct PngCache {
  std::vector<unsigned char> png;
  std::shared_ptr<const RgbaImage> image;
};

// An image this process put on the clipboard, and its PNG once someone asked for it.
struct OwnedImage {
  std::shared_ptr<const RgbaImage> image;
  std::vector<unsigned char> png;
};

class GtkClipboardBackend final : public ClipboardBackend {
 public:
  static Result<std::unique_ptr<GtkClipboardBackend>> create();

  void read_text(Answer<std::optional<std::string>> done) override;
  void read_image(Answer<std::optional<RgbaImage>> done) override;
  void read_file_paths(Answer<Result<std::vector<std::string>>> done) override;
  Result<void> write_text(std::string text) override;
  Result<void> write_image(RgbaImage image) override;
  Result<void> set_file_paths(std::vector<std::string> paths) override;

 private:
  explicit GtkClipboardBackend(GtkClipboard* clipboard) : clipboard_(clipboard) {}
  GtkClipboard* clipboard_;  // owned by GTK for the life of the display
  std::shared_ptr<PngCache> png_cache_ = std::make_shared<PngCache>();
  std::weak_ptr<OwnedImage> own_image_;
};

}  // namespace kestrova::platform
