#include "kestrova/platform/gtk_clipboard_backend.hpp"

#include "kestrova/clipboard_files/file_uri_list.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <climits>
#include <cstring>

namespace kestrova::platform {

namespace {

constexpr const char* kUriList = "text/uri-list";
constexpr const char* kGnomeCopiedFiles = "x-special/gnome-copied-files";

// Carries a read's answer through GTK's user_data.
template <class T>
struct Pending {
  ClipboardBackend::Answer<T> done;
  std::shared_ptr<PngCache> cache{};
};

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<Pending<std::optional<std::string>>> p(static_cast<Pending<std::optional<std::string>>*>(data));
  p->done(text ? std::optional<std::string>(text) : std::nullopt);
}

// Any pixbuf GTK hands over, as tightly packed RGBA; images without alpha become opaque.
std::optional<RgbaImage> to_rgba(GdkPixbuf* pixbuf) {
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    return std::nullopt;
  }
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (channels != (alpha ? 4 : 3)) return std::nullopt;
  const auto width = static_cast<std::size_t>(gdk_pixbuf_get_width(pixbuf));
  const auto height = static_cast<std::size_t>(gdk_pixbuf_get_height(pixbuf));
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const guint8* src = gdk_pixbuf_read_pixels(pixbuf);
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.rgba.resize(width * height * 4);
  std::uint8_t* dst = out.rgba.data();
  for (std::size_t y = 0; y < height; ++y) {
    const guint8* row = src + y * stride;
    if (alpha) {
      std::memcpy(dst, row, width * 4);
      dst += width * 4;
      continue;
    }
    for (std::size_t x = 0; x < width; ++x, row += 3, dst += 4) {
      dst[0] = row[0];
      dst[1] = row[1];
      dst[2] = row[2];
      dst[3] = 255;
    }
  }
  return out;
}

using ImageAnswer = Pending<std::optional<RgbaImage>>;

void on_image(GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
  std::unique_ptr<ImageAnswer> p(static_cast<ImageAnswer*>(data));
  p->done(pixbuf ? to_rgba(pixbuf) : std::nullopt);
}

// A PNG fetched on the main thread is decoded on a worker: a screen-sized image takes a
// good part of a second to decode, which would hold up every page command meanwhile.
// The last PNG and its pixels are kept, so the same image on the clipboard tick after
// tick is copied, not decoded again.
struct PngDecode {
  std::shared_ptr<PngCache> cache;  // touched on the main thread only
  std::vector<guchar> png;
  std::shared_ptr<const RgbaImage> known;  // the cached pixels when the PNG is unchanged
  std::shared_ptr<const RgbaImage> decoded;
  std::optional<RgbaImage> answer;
};

void decode_on_worker(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<PngDecode*>(data);
  if (job->known) {
    job->answer = *job->known;
  } else {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool read = gdk_pixbuf_loader_write(loader, job->png.data(), job->png.size(), nullptr);
    if (gdk_pixbuf_loader_close(loader, nullptr) && read) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
        if (auto image = to_rgba(pixbuf)) {
          job->decoded = std::make_shared<const RgbaImage>(*image);
          job->answer = std::move(image);
        }
      }
    }
    g_object_unref(loader);
  }
  g_task_return_boolean(task, TRUE);
}

// Back on the main thread, where the task was made.
void on_decoded(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ImageAnswer> p(static_cast<ImageAnswer*>(data));
  auto* job = static_cast<PngDecode*>(g_task_get_task_data(G_TASK(result)));
  if (!job->known) {
    job->cache->png = std::move(job->png);
    job->cache->image = std::move(job->decoded);
  }
  p->done(std::move(job->answer));
}

void on_png(GtkClipboard* clipboard, GtkSelectionData* sel, gpointer data) {
  std::unique_ptr<ImageAnswer> p(static_cast<ImageAnswer*>(data));
  if (!sel || gtk_selection_data_get_length(sel) <= 0) {
    // An owner without PNG is left to GTK's own conversion.
    gtk_clipboard_request_image(clipboard, on_image, p.release());
    return;
  }
  const guchar* bytes = gtk_selection_data_get_data(sel);
  auto* job = new PngDecode{p->cache, {bytes, bytes + gtk_selection_data_get_length(sel)}, nullptr, nullptr, std::nullopt};
  if (job->cache->image && job->cache->png == job->png) job->known = job->cache->image;
  GTask* task = g_task_new(nullptr, nullptr, on_decoded, p.release());
  g_task_set_task_data(task, job, [](gpointer j) { delete static_cast<PngDecode*>(j); });
  g_task_run_in_thread(task, decode_on_worker);
  g_object_unref(task);
}

std::optional<std::vector<std::string>> paths_in(GtkSelectionData* sel) {
  if (!sel || gtk_selection_data_get_length(sel) < 0) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(sel));
  const auto len = static_cast<std::size_t>(gtk_selection_data_get_length(sel));
  return clipboard_files::paths_from_uri_lines(std::string_view(bytes ? bytes : "", bytes ? len : 0));
}

using FileAnswer = Pending<Result<std::vector<std::string>>>;

void on_gnome_copied_files(GtkClipboard*, GtkSelectionData* sel, gpointer data) {
  std::unique_ptr<FileAnswer> p(static_cast<FileAnswer*>(data));
  auto paths = paths_in(sel);
  p->done(paths ? std::move(*paths) : std::vector<std::string>{});
}

// The standard list first; a clipboard that only a file manager's private form
// describes is asked again for that.
void on_uri_list(GtkClipboard* clipboard, GtkSelectionData* sel, gpointer data) {
  std::unique_ptr<FileAnswer> p(static_cast<FileAnswer*>(data));
  if (auto paths = paths_in(sel)) return p->done(std::move(*paths));
  gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string(kGnomeCopiedFiles),
                                 on_gnome_copied_files, p.release());
}

struct FileListOffer {
  std::string uri_list;
  std::string gnome_copied_files;
};

void offer_file_list(GtkClipboard*, GtkSelectionData* sel, guint info, gpointer data) {
  const auto* offer = static_cast<const FileListOffer*>(data);
  const std::string& body = info == 0 ? offer->uri_list : offer->gnome_copied_files;
  gtk_selection_data_set(sel, gtk_selection_data_get_target(sel), 8,
                         reinterpret_cast<const guchar*>(body.data()), static_cast<gint>(body.size()));
}

void forget_file_list(GtkClipboard*, gpointer data) { delete static_cast<FileListOffer*>(data); }

// Our own image on the clipboard is offered as PNG, encoded once, on the first request.
void offer_own_image(GtkClipboard*, GtkSelectionData* sel, guint, gpointer data) {
  auto& own = **static_cast<std::shared_ptr<OwnedImage>*>(data);
  if (own.png.empty()) {
    auto png = clipboard_image::encode_png(own.image->width, own.image->height, own.image->rgba);
    if (!png) return;
    own.png = std::move(*png);
  }
  gtk_selection_data_set(sel, gtk_selection_data_get_target(sel), 8, own.png.data(), static_cast<gint>(own.png.size()));
}

void forget_own_image(GtkClipboard*, gpointer data) { delete static_cast<std::shared_ptr<OwnedImage>*>(data); }

// Answers a copy of pixels already at hand, made on a worker.
void answer_copy(std::shared_ptr<const RgbaImage> image, ImageAnswer* answer) {
  auto* job = new PngDecode{nullptr, {}, std::move(image), nullptr, std::nullopt};
  GTask* task = g_task_new(nullptr, nullptr, on_decoded, answer);
  g_task_set_task_data(task, job, [](gpointer j) { delete static_cast<PngDecode*>(j); });
  g_task_run_in_thread(task, decode_on_worker);
  g_object_unref(task);
}

}  // namespace

Result<std::unique_ptr<GtkClipboardBackend>> GtkClipboardBackend::create() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return Error("no display for the clipboard");
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return Error("the display has no clipboard");
  return std::unique_ptr<GtkClipboardBackend>(new GtkClipboardBackend(clipboard));
}

void GtkClipboardBackend::read_text(Answer<std::optional<std::string>> done) {
  gtk_clipboard_request_text(clipboard_, on_text, new Pending<std::optional<std::string>>{std::move(done)});
}

void GtkClipboardBackend::read_image(Answer<std::optional<RgbaImage>> done) {
  // Our own image is not asked of GTK, which would encode it to PNG on this thread. The
  // X server has the last word on who owns the clipboard: GTK hears of a new owner only
  // when its loop next runs.
  if (auto own = own_image_.lock()) {
    // GDK answers with a window of ours, or a stand-in for another process's window.
    GdkWindow* owner = gdk_selection_owner_get_for_display(gtk_clipboard_get_display(clipboard_), GDK_SELECTION_CLIPBOARD);
    if (owner && gdk_window_get_window_type(owner) != GDK_WINDOW_FOREIGN) {
      return answer_copy(own->image, new ImageAnswer{std::move(done), png_cache_});
    }
  }
  gtk_clipboard_request_contents(clipboard_, gdk_atom_intern_static_string("image/png"), on_png,
                                 new ImageAnswer{std::move(done), png_cache_});
}

void GtkClipboardBackend::read_file_paths(Answer<Result<std::vector<std::string>>> done) {
  gtk_clipboard_request_contents(clipboard_, gdk_atom_intern_static_string(kUriList), on_uri_list,
                                 new FileAnswer{std::move(done)});
}

Result<void> GtkClipboardBackend::write_text(std::string text) {
  if (text.size() > INT_MAX) return Error("text too long for the clipboard");
  gtk_clipboard_set_text(clipboard_, text.data(), static_cast<gint>(text.size()));
  return {};
}

Result<void> GtkClipboardBackend::write_image(RgbaImage image) {
  if (image.width == 0 || image.height == 0 || image.width > INT_MAX / 4 || image.height > INT_MAX ||
      image.rgba.size() != image.width * image.height * 4) {
    return Error(fmt::format("cannot offer a {}x{} image of {} bytes", image.width, image.height, image.rgba.size()));
  }
  auto own = std::make_shared<OwnedImage>(OwnedImage{std::make_shared<const RgbaImage>(std::move(image)), {}});
  const GtkTargetEntry targets[] = {{const_cast<gchar*>("image/png"), 0, 0}};
  auto* holder = new std::shared_ptr<OwnedImage>(own);
  if (!gtk_clipboard_set_with_data(clipboard_, targets, 1, offer_own_image, forget_own_image, holder)) {
    delete holder;
    return Error("cannot take the clipboard");
  }
  // Expires when another application takes the clipboard (GTK then frees the holder).
  own_image_ = own;
  return {};
}

Result<void> GtkClipboardBackend::set_file_paths(std::vector<std::string> paths) {
  const GtkTargetEntry targets[] = {
      {const_cast<gchar*>(kUriList), 0, 0},
      {const_cast<gchar*>(kGnomeCopiedFiles), 0, 1},
  };
  // Empty first, whoever owned it: only an owner can clear, so take it, then clear (the
  // selection then has no owner at all).
  auto* nothing = new FileListOffer{};
  if (gtk_clipboard_set_with_data(clipboard_, targets, 1, offer_file_list, forget_file_list, nothing)) {
    gtk_clipboard_clear(clipboard_);
  } else {
    delete nothing;
  }
  const auto uris = clipboard_files::file_uris(paths);
  if (uris.empty()) return {};
  auto* offer = new FileListOffer{clipboard_files::uri_list_body(uris), clipboard_files::gnome_copied_files_body(uris)};
  if (!gtk_clipboard_set_with_data(clipboard_, targets, 2, offer_file_list, forget_file_list, offer)) {
    delete offer;
    return Error("NSPasteboard writeObjects returned false");
  }
  return {};
}

}  // namespace kestrova::platform
