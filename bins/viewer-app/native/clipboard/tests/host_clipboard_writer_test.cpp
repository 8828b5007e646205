/*
 * Checks how values from the host reach the local clipboard. The writer posts its work to the main
 * thread, a role played here by the harness's io_context, so a test has to run the loop before it
 * looks at the fake clipboard. Images are decoded to RGBA and made opaque; a failed decode or
 * write ends in a warning, and a policy that forbids the clipboard stops text and images alike. A
 * second run of the loop needs restart() first, because run() leaves the context stopped.
 */
#include "kestrova/clipboard_sync/host_clipboard_writer.hpp"

#include "harness.hpp"
#include "kestrova/clipboard_image/png_codec.hpp"
#include "kestrova/clipboard_image/testing/handmade_png.hpp"

#include <gtest/gtest.h>

namespace kestrova::clipboard_sync {
namespace {

using testing::Harness;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// A one-row 8-bit PNG of the given colour type; `row` without its filter byte.
Bytes one_row_png(std::uint32_t width, std::uint8_t colour, Bytes row, Bytes plte = {}) {
  // PNG colour type 0 is greyscale, 3 a palette index and 6 RGBA, so a row of width 2 takes 8
  // bytes as type 6 but 2 bytes as type 3.
  return clipboard_image::testing::make_png(
      {.width = width, .colour = colour, .plte = std::move(plte), .rows = std::vector<Bytes>{std::move(row)}});
}

TEST(HostClipboardWriter, ImagesAreWrittenOpaqueOrNotAtAll) {
  struct Case {
    const char* name;
    Bytes png;
    std::optional<Bytes> written;  // the clipboard's RGBA afterwards
    Lines log;
  };
  // In the palette row {1, 0}, index 1 picks the second entry, 40, 50, 60, and index 0 the first,
  // 10, 20, 30. In the RGBA row the alphas 0 and 128 both become 255, while the colours stay as
  // they are.
  const Case cases[] = {
      {"semi-transparent rgba becomes opaque", one_row_png(2, 6, {1, 2, 3, 0, 4, 5, 6, 128}),
       Bytes{1, 2, 3, 255, 4, 5, 6, 255}, {}},
      {"palette is written as rgba", one_row_png(2, 3, {1, 0}, {10, 20, 30, 40, 50, 60}),
       Bytes{40, 50, 60, 255, 10, 20, 30, 255}, {}},
      {"greyscale is not written", one_row_png(1, 0, {7}), std::nullopt,
       {"warning viewer_app_lib viewer: decode host clipboard PNG failed error=\"unsupported PNG color type after "
        "expand: Grayscale\""}},
      {"garbage is not written", Bytes{1, 2, 3}, std::nullopt,
       {"warning viewer_app_lib viewer: decode host clipboard PNG failed error=\"png read_info\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogLines log;
    Harness h;
    h.fake->text = "before";
    HostClipboardWriter writer(h.clipboard(), h.gate);
    writer.write_clipboard_image(c.png);
    EXPECT_EQ(h.fake->text, "before") << "nothing happens before the main thread runs";
    h.io.run();
    if (c.written) {
      ASSERT_TRUE(h.fake->image);
      EXPECT_EQ(h.fake->image->rgba, *c.written);
      // A written image replaces the clipboard's whole content, so the earlier text is gone.
      EXPECT_EQ(h.fake->text, std::nullopt);
    } else {
      EXPECT_EQ(h.fake->image, std::nullopt);
      EXPECT_EQ(h.fake->text, "before") << "left unchanged";
    }
    EXPECT_EQ(log.lines(), c.log);
  }
}

TEST(HostClipboardWriter, FailedWritesAreLogged) {
  testing::LogLines log;
  Harness h;
  h.fake->fail_writes = Error("no owner window").context("claim the clipboard");
  HostClipboardWriter writer(h.clipboard(), h.gate);
  writer.write_clipboard_text("x");
  // This image decodes, so the second warning comes from the failing write and not from the
  // decoder.
  writer.write_clipboard_image(one_row_png(1, 6, {1, 2, 3, 4}));
  h.io.run();
  EXPECT_EQ(log.lines(), (Lines{
                             "warning viewer_app_lib viewer: set local clipboard from host failed error=\"claim the clipboard\"",
                             "warning viewer_app_lib viewer: set local clipboard image from host failed error=\"claim the "
                             "clipboard\"",
                         }));
}

TEST(HostClipboardWriter, NothingIsWrittenWhenThePolicyForbidsItOrTheLoopIsGone) {
  testing::LogLines log;
  Harness h;
  HostClipboardWriter writer(h.clipboard(), h.gate);
  // The writer already exists and shares this gate, so a later decision still governs its writes.
  h.gate->decide(false);
  writer.write_clipboard_text("x");
  writer.write_clipboard_image(one_row_png(1, 6, {1, 2, 3, 4}));
  h.io.run();
  EXPECT_EQ(h.fake->text, std::nullopt);
  EXPECT_EQ(h.fake->image, std::nullopt);
  EXPECT_EQ(log.lines().size(), 1u) << "logged once";

  h.gate->decide(true);
  h.drop_posts = true;
  writer.write_clipboard_text("dropped");
  h.io.restart();
  h.io.run();
  EXPECT_EQ(h.fake->text, std::nullopt);
  // The dropped job was destroyed, not queued, so it does not come back; the writer posts afresh
  // for the next write.
  h.drop_posts = false;
  writer.write_clipboard_text("y");
  h.io.restart();
  h.io.run();
  EXPECT_EQ(h.fake->text, "y");
}

}  // namespace
}  // namespace kestrova::clipboard_sync
