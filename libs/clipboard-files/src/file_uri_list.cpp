/*
 * Turns paths into file URIs, lays these out as two clipboard bodies, and reads paths back from
 * either body. GLib does the escaping and decoding; its null result marks an entry to leave out,
 * so the output may be shorter than the input.
 */
#include "kestrova/clipboard_files/file_uri_list.hpp"

#include <glib.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace kestrova::clipboard_files {

namespace {

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GString = std::unique_ptr<char, GFreeDeleter>;

}  // namespace

std::vector<std::string> file_uris(std::span<const std::string> paths) {
  std::vector<std::string> uris;
  uris.reserve(paths.size());
  for (const auto& path : paths) {
    // With a NUL inside, c_str() below would end early and name another file.
    if (path.empty() || path.find('\0') != std::string::npos) continue;
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    if (ec) continue;
    GString uri(g_filename_to_uri(absolute.c_str(), nullptr, nullptr));
    if (uri) uris.emplace_back(uri.get());
  }
  return uris;
}

std::string uri_list_body(std::span<const std::string> uris) {
  std::string body;
  for (const auto& uri : uris) body.append(uri).append("\r\n");
  return body;
}

std::string gnome_copied_files_body(std::span<const std::string> uris) {
  std::string body = "copy";
  for (const auto& uri : uris) body.append("\n").append(uri);
  return body;
}

std::vector<std::string> paths_from_uri_lines(std::string_view body) {
  std::vector<std::string> paths;
  while (!body.empty()) {
    const auto end = body.find('\n');
    std::string_view line = body.substr(0, end);
    // Without this case, npos + 1 wraps to 0 and a last line with no line end would be read
    // forever.
    body = end == std::string_view::npos ? std::string_view{} : body.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::string uri(line);
    GString path(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
    // This also drops the "copy" or "cut" line, which is no URI.
    if (!path) continue;
    GString valid(g_utf8_make_valid(path.get(), -1));
    paths.emplace_back(valid.get());
  }
  return paths;
}

}  // namespace kestrova::clipboard_files
