#pragma once
// File paths to and from the bodies the clipboard offers for copied files.
//
//   auto uris = file_uris({"/home/a/b c.txt"});     // {"file:///home/a/b%20c.txt"}
//   uri_list_body(uris);           // "file:///home/a/b%20c.txt\r\n"   (text/uri-list)
//   gnome_copied_files_body(uris); // "copy\nfile:///home/a/b%20c.txt" (file managers)
//   paths_from_uri_lines(body);    // {"/home/a/b c.txt"}, from either body
//
// Nothing here touches the disk: a path at which nothing exists is listed all the same.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::clipboard_files {

// One file URI per path, in order. A relative path is taken from the current folder.
// A path that cannot be written as a URI (it holds a NUL byte) is skipped.
std::vector<std::string> file_uris(std::span<const std::string> paths);

std::string uri_list_body(std::span<const std::string> uris);
std::string gnome_copied_files_body(std::span<const std::string> uris);

// The paths of the file URIs among the lines, in order, percent-escapes decoded. Empty
// lines, comments ("#"), the "copy"/"cut" line and URIs of other schemes are skipped.
// Bytes that are not UTF-8 become U+FFFD.
std::vector<std::string> paths_from_uri_lines(std::string_view body);

}  // namespace kestrova::clipboard_files
