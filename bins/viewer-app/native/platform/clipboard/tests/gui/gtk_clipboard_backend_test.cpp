// Round trips between our clipboard and xclip on the test session's X server.
#include "kestrova/platform/gtk_clipboard_backend.hpp"

#include "kestrova/clipboard_files/file_uri_list.hpp"
#include "kestrova/clipboard_image/png_codec.hpp"
#include "kestrova/platform/testing/xclip.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kestrova::platform {
namespace {

using testing::pump_until;
using testing::run_xclip;
using testing::end_xclip;
using Paths = std::vector<std::string>;

// Waits for one read's answer while the main loop turns.
template <class T, class Start>
std::optional<T> answer_of(Start start) {
  // Where T is itself optional, the outer level says whether an answer came and the inner one what
  // it held. A time-out leaves the outer one empty.
  std::optional<T> got;
  start([&](T v) { got.emplace(std::move(v)); });
  pump_until([&] { return got.has_value(); });
  return got;
}

// Each test gets its own backend, but they all share the session's one clipboard, so a test first
// puts there what it wants to find. The xclip processes are kept until TearDown even after another
// owner has taken over, because end_xclip also reaps them.
class GtkClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this check the tests would overwrite the clipboard of whatever display they were
    // started on.
    const char* session = std::getenv("KR_IN_TEST_SESSION");
    if (!session || std::string(session) != "1") GTEST_SKIP() << "needs scripts/with-test-session";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto b = GtkClipboardBackend::create();
    ASSERT_TRUE(b) << b.error().chain();
    backend_ = std::move(*b);
  }
  void TearDown() override {
    for (int pid : offers_) end_xclip(pid);
  }

  // Another application puts `input` on the clipboard.
  void offer(const std::vector<std::string>& args, const std::string& input) {
    const int pid = testing::offer_with_xclip(args, input);
    ASSERT_GT(pid, 0) << "xclip did not take the clipboard";
    offers_.push_back(pid);
  }

  std::optional<std::string> text() {
    return *answer_of<std::optional<std::string>>([&](auto f) { backend_->read_text(f); });
  }
  std::optional<RgbaImage> image() {
    return *answer_of<std::optional<RgbaImage>>([&](auto f) { backend_->read_image(f); });
  }
  Result<Paths> files() {
    return *answer_of<Result<Paths>>([&](auto f) { backend_->read_file_paths(f); });
  }

  std::unique_ptr<GtkClipboardBackend> backend_;
  std::vector<int> offers_;
};

TEST_F(GtkClipboardTest, TextBothWays) {
  // The two-byte UTF-8 letter and the line break have to arrive byte for byte.
  const std::string theirs = "from xclip: h\xc3\xa9llo\nsecond line";
  offer({}, theirs);
  EXPECT_EQ(text(), theirs);
  EXPECT_EQ(image(), std::nullopt) << "text is no image";
  auto no_files = files();
  ASSERT_TRUE(no_files);
  EXPECT_TRUE(no_files->empty());

  const std::string ours = "from us \xe2\x9c\x93";
  ASSERT_TRUE(backend_->write_text(ours));
  const auto out = run_xclip({"-o"});
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.output, ours);
}

// Every pixel follows from its index, so a shifted row, swapped channels or lost alpha show up in
// a comparison: pixel 1 is 7, 13, 254, 255 and pixel 2 is 14, 26, 253, 90.
RgbaImage test_image(std::size_t w, std::size_t h) {
  RgbaImage img{.rgba = {}, .width = w, .height = h};
  for (std::size_t i = 0; i < w * h; ++i) {
    img.rgba.insert(img.rgba.end(), {static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i * 13),
                                     static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i % 2 ? 255 : 90)});
  }
  return img;
}

TEST_F(GtkClipboardTest, PngImageBothWays) {
  // Width 5 gives GTK's own row padding something to strip.
  const RgbaImage theirs = test_image(5, 3);
  auto png = clipboard_image::encode_png(theirs.width, theirs.height, theirs.rgba);
  ASSERT_TRUE(png);
  offer({"-t", "image/png"}, std::string(png->begin(), png->end()));
  auto got = image();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->width, 5u);
  EXPECT_EQ(got->height, 3u);
  EXPECT_EQ(got->rgba, theirs.rgba) << "alpha kept, padding stripped";
  EXPECT_EQ(text(), std::nullopt);
  // The same PNG bytes come in again, so on_png finds them in the cache and the worker copies the
  // kept pixels without decoding.
  EXPECT_EQ(image()->rgba, theirs.rgba) << "read again, the same";
  // Another image replaces the one read before.
  RgbaImage next = theirs;
  // Turns the first pixel's red from 0 to 255. The size stays the same but the PNG bytes differ,
  // so an answer from the cache would show as the old picture.
  next.rgba[0] ^= 0xff;
  auto next_png = clipboard_image::encode_png(next.width, next.height, next.rgba);
  offer({"-t", "image/png"}, std::string(next_png->begin(), next_png->end()));
  EXPECT_EQ(image()->rgba, next.rgba);

  const RgbaImage ours = test_image(7, 2);
  ASSERT_TRUE(backend_->write_image(ours));
  // Answered from the pixels kept by write_image, with no PNG made, since the selection's owner is
  // a window of this process.
  EXPECT_EQ(image()->rgba, ours.rgba) << "our own image, read back";
  EXPECT_EQ(text(), std::nullopt);
  // Here another process asks for the PNG, so offer_own_image has to encode it; decoding the
  // output shows that size, colours and alpha survived.
  const auto out = run_xclip({"-t", "image/png", "-o"});
  ASSERT_EQ(out.status, 0);
  auto back = clipboard_image::decode_png(
      std::span(reinterpret_cast<const std::uint8_t*>(out.output.data()), out.output.size()));
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_EQ(back->width, 7u);
  EXPECT_EQ(back->rgba, ours.rgba);
  // Once xclip has taken the clipboard, ours is gone.
  offer({}, "text now");
  // Even if GTK has not yet heard of the new owner and own_image_ still locks, the X server names
  // a foreign window, so the old picture is not returned.
  EXPECT_EQ(image(), std::nullopt);
}

// An owner that offers no PNG: GTK converts what it has (here BMP, no alpha).
TEST_F(GtkClipboardTest, ImageWithoutPngIsReadThroughGtk) {
  const RgbaImage rgb = test_image(4, 3);
  std::vector<guchar> packed;
  // Drops every fourth byte, which takes the 4 by 3 image from 48 bytes to 36.
  for (std::size_t i = 0; i < rgb.rgba.size(); i += 4) packed.insert(packed.end(), {rgb.rgba[i], rgb.rgba[i + 1], rgb.rgba[i + 2]});
  // The pixbuf borrows the bytes of `packed`, which has to outlive it; no destroy function is
  // given because the vector frees them. The stride of 12 is 4 pixels of 3 bytes, without padding.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(packed.data(), GDK_COLORSPACE_RGB, FALSE, 8, 4, 3, 12, nullptr, nullptr);
  gchar* bmp = nullptr;
  gsize len = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &bmp, &len, "bmp", nullptr, nullptr));
  g_object_unref(pixbuf);
  offer({"-t", "image/bmp"}, std::string(bmp, len));
  g_free(bmp);
  auto got = image();
  ASSERT_TRUE(got);
  ASSERT_EQ(got->rgba.size(), rgb.rgba.size());
  // Colours must match the source, while alpha comes back as 255 even where test_image had 90,
  // because the BMP carried none.
  for (std::size_t i = 0; i < rgb.rgba.size(); ++i) {
    EXPECT_EQ(got->rgba[i], i % 4 == 3 ? 255 : rgb.rgba[i]) << i;
  }
}

TEST_F(GtkClipboardTest, FileListsBothWays) {
  // Covers a space, characters of two and three UTF-8 bytes, and a file that does not exist. The
  // literal is split before the "e" because that letter would otherwise be read as part of the hex
  // escape.
  const Paths ours = {"/tmp/with space.txt", "/tmp/gr\xc3\xbc\xc3\x9f" "e/\xe6\x96\x87.png", "/no/such/file"};
  ASSERT_TRUE(backend_->set_file_paths(ours));
  const auto uri_list = run_xclip({"-t", "text/uri-list", "-o"});
  ASSERT_EQ(uri_list.status, 0);
  EXPECT_EQ(clipboard_files::paths_from_uri_lines(uri_list.output), ours);
  const auto gnome = run_xclip({"-t", "x-special/gnome-copied-files", "-o"});
  ASSERT_EQ(gnome.status, 0);
  // rfind from position 0 can match at the very start alone, so this checks a prefix: the
  // operation first, then the percent-encoded URIs, one to a line.
  EXPECT_EQ(gnome.output.rfind("copy\nfile:///tmp/with%20space.txt\n", 0), 0u) << gnome.output;
  auto read = files();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, ours);
  EXPECT_EQ(text(), std::nullopt) << "a file list offers no text";

  offer({"-t", "text/uri-list"}, "# from a browser\r\nfile:///srv/a%20b\r\nhttp://x/y\r\n");
  read = files();
  ASSERT_TRUE(read);
  // The comment line and the http address are left out, %20 becomes a space, and the CRLF line
  // ends do not reach the path.
  EXPECT_EQ(*read, Paths{"/srv/a b"});

  // The leading "cut" is not reported to the caller, who gets the same plain paths as for a copy;
  // the last line needs no line break.
  offer({"-t", "x-special/gnome-copied-files"}, "cut\nfile:///srv/one\nfile:///srv/two");
  read = files();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (Paths{"/srv/one", "/srv/two"}));
}

TEST_F(GtkClipboardTest, EmptyFileListEmptiesTheClipboard) {
  offer({}, "someone else's text");
  ASSERT_EQ(text(), "someone else's text");
  // With nothing to offer, the backend still takes the selection and clears it, which is what
  // removes the other application's text.
  ASSERT_TRUE(backend_->set_file_paths({}));
  EXPECT_EQ(text(), std::nullopt);
  EXPECT_EQ(image(), std::nullopt);
  auto read = files();
  // An empty clipboard is a successful read with no paths, not an error.
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->empty());
  // The output alone is compared, as the selection now has no owner that could supply any.
  EXPECT_TRUE(run_xclip({"-o"}).output.empty());
}

}  // namespace
}  // namespace kestrova::platform
