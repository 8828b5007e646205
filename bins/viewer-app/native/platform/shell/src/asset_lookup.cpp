/*
 * Turns a URL path into the bytes and content type to send for it. The path is decoded and
 * normalised into a table key, the key is tried under a few spellings with the index page as last
 * resort, and the asset found is decompressed on every call. The content type comes from the name
 * of the asset found, not from the URL.
 */
#include "kestrova/shell/asset_lookup.hpp"

#include "kestrova/shell/brotli.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

namespace kestrova::shell {

namespace {

std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Both digits must lie inside the input: in "a%41" the test at i = 1 is 3 < 4 and gives "aA",
    // while "a%4" fails it and is copied unchanged.
    if (in[i] == '%' && i + 2 < in.size()) {
      auto hi = hex_value(in[i + 1]);
      auto lo = hex_value(in[i + 2]);
      if (hi && lo) {
        out.push_back(static_cast<char>(*hi * 16 + *lo));
        // Skips the two digits; the decoded character is not looked at again, so "%2541" becomes
        // "%41" and not "A".
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

constexpr std::string_view kIndex = "/index.html";

}  // namespace

std::string asset_key(std::string_view url_path) {
  std::string path = percent_decode(url_path);
  // Runs after decoding, so a final "%2F" counts as a slash too. One slash goes: "/docs/" becomes
  // "/docs", and "/" becomes empty, which means the index page.
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) return std::string(kIndex);
  if (path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

const Asset* resolve_asset(const AssetTable& table, std::string_view url_path) {
  const std::string key = asset_key(url_path);
  // For "/about" this tries "/about", "/about.html" and "/about/index.html", so an exact match
  // wins over the page spellings.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (const Asset* a = table.find(candidate)) return a;
  }
  // An unknown path gets the index page rather than an error; the result is null only when the
  // table has no index page either.
  return table.find(kIndex);
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view url_path) {
  const Asset* asset = resolve_asset(table, url_path);
  if (!asset) return Error(fmt::format("no asset answers {}", url_path));
  auto body = brotli_decode(asset->brotli);
  if (!body) return std::move(body.error()).context(fmt::format("decode {}", asset->path));
  // "/about" answered by "/about.html" is typed as text/html, which its own URL could not tell.
  return ServedAsset{asset->path, mime_type_for(asset->path), std::move(*body)};
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"txt", "text/plain"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"wasm", "application/wasm"},
      {"mp3", "audio/mpeg"},
  }};
  const auto slash = path.rfind('/');
  // Looks at the last component only, so the dot in "/v1.2/readme" is not taken for an extension.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // The last dot decides: "app.js.map" gives "map". Lower-casing lets "LOGO.PNG" match "png".
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace kestrova::shell
