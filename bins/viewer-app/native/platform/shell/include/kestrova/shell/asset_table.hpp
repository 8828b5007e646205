#pragma once
// The front end's files compiled into the program: one brotli stream (RFC 7932) per file,
// keyed by the URL path it is served at ("/index.html", "/_app/env.js").
//
//   AssetTable table({{"/index.html", index_br}, {"/app.js", app_br}});
//   if (const Asset* a = table.find("/app.js")) serve(a->brotli);

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kestrova::shell {

struct Asset {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
};

class AssetTable {
 public:
  AssetTable() = default;
  // The bytes the entries point at must outlive the table; generated tables point at
  // constants. A path given twice keeps its last entry.
  explicit AssetTable(std::vector<Asset> assets, std::vector<std::string_view> inline_script_hashes = {});

  const Asset* find(std::string_view path) const;
  // Sorted by path.
  std::span<const Asset> assets() const { return assets_; }
  std::size_t size() const { return assets_.size(); }
  // "'sha256-…'" policy sources of the inline scripts in the HTML files, computed when
  // the table was generated.
  std::span<const std::string_view> inline_script_hashes() const { return inline_script_hashes_; }

 private:
  std::vector<Asset> assets_;
  std::vector<std::string_view> inline_script_hashes_;
};

}  // namespace kestrova::shell
