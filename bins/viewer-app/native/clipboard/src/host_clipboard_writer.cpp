/*
 * Host values pass the policy check on the calling thread and are then posted to the main thread,
 * where the backend is used. The check is not repeated there, so a write already posted goes ahead
 * even if the policy changes in between. Images are decoded in the posted job as well.
 */
#include "kestrova/clipboard_sync/host_clipboard_writer.hpp"

#include "kestrova/clipboard_image/png_codec.hpp"
#include "kestrova/log/log.hpp"

namespace kestrova::clipboard_sync {

void HostClipboardWriter::write_clipboard_text(std::string text) {
  if (!clipboard_.backend || !policy_->may_write()) return;
  // The job owns the text and a share of the backend, so it can run after the writer itself is
  // gone.
  clipboard_.post([backend = clipboard_.backend, text = std::move(text)]() mutable {
    if (auto r = backend->write_text(std::move(text)); !r) {
      log::warn("viewer_app_lib", "viewer: set local clipboard from host failed", {{"error", r.error()}});
    }
  });
}

void HostClipboardWriter::write_clipboard_image(std::vector<std::uint8_t> png) {
  if (!clipboard_.backend || !policy_->may_write()) return;
  clipboard_.post([backend = clipboard_.backend, png = std::move(png)] { set_local_clipboard_image(*backend, png); });
}

void set_local_clipboard_image(platform::ClipboardBackend& backend, std::span<const std::uint8_t> png) {
  auto image = clipboard_image::decode_png(png);
  if (!image) {
    log::warn("viewer_app_lib", "viewer: decode host clipboard PNG failed", {{"error", image.error()}});
    return;
  }
  auto& px = image->rgba;
  // Alpha is the fourth byte of each RGBA pixel: for two pixels, 8 bytes, this sets indexes 3 and
  // 7.
  for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  if (auto r = backend.write_image(std::move(*image)); !r) {
    log::warn("viewer_app_lib", "viewer: set local clipboard image from host failed", {{"error", r.error()}});
  }
}

}  // namespace kestrova::clipboard_sync
