/*
 * Swaps one origin for another in the page's compressed scripts by decoding, replacing and
 * encoding them again. Other assets, and scripts without the origin, keep their existing entries.
 * assets() then builds a table over the mixed entries and the page's inline script hashes.
 */
#include "page_for_conductor.hpp"

#include "kestrova/shell/brotli.hpp"

namespace kestrova::demo::testing {

Result<PageForConductor> PageForConductor::make(const shell::AssetTable& page, std::string_view built_origin,
                                                std::string_view origin) {
  PageForConductor out;
  const auto hashes = page.inline_script_hashes();
  out.inline_script_hashes_.assign(hashes.begin(), hashes.end());
  std::size_t swapped = 0;
  for (const auto& asset : page.assets()) {
    if (!asset.path.ends_with(".js")) {
      out.entries_.push_back(asset);
      continue;
    }
    KR_TRY(auto bytes, shell::brotli_decode(asset.brotli));
    std::string text(bytes.begin(), bytes.end());
    std::size_t found = 0;
    for (auto at = text.find(built_origin); at != std::string::npos; at = text.find(built_origin, at + origin.size())) {
      text.replace(at, built_origin.size(), origin);
      ++found;
    }
    if (found == 0) {
      out.entries_.push_back(asset);
      continue;
    }
    swapped += found;
    KR_TRY(auto stream, shell::brotli_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 1));
    // List elements stay put as more are added, so entries made earlier keep pointing at valid
    // paths and streams.
    const auto& path = out.paths_.emplace_back(asset.path);
    const auto& kept = out.streams_.emplace_back(std::move(stream));
    out.entries_.push_back({path, kept});
  }
  if (swapped == 0) return Error("no script of the page names its conductor " + std::string(built_origin));
  return out;
}

shell::AssetTable PageForConductor::assets() const { return shell::AssetTable(entries_, inline_script_hashes_); }

}  // namespace kestrova::demo::testing
