/*
 * Keeps the assets sorted by path with one entry per path, so that a lookup is a binary search.
 */
#include "kestrova/shell/asset_table.hpp"

#include <algorithm>

namespace kestrova::shell {

namespace {
bool by_path(const Asset& a, const Asset& b) { return a.path < b.path; }
}  // namespace

AssetTable::AssetTable(std::vector<Asset> assets, std::vector<std::string_view> inline_script_hashes)
    : assets_(std::move(assets)), inline_script_hashes_(std::move(inline_script_hashes)) {
  // Stable, so equal paths stay in the order given: "/a" (first), "/b", "/a" (second) ends as the
  // second "/a", then "/b".
  std::stable_sort(assets_.begin(), assets_.end(), by_path);
  // Keep the last of equal paths: reverse so unique() sees it first.
  std::reverse(assets_.begin(), assets_.end());
  auto last = std::unique(assets_.begin(), assets_.end(),
                          [](const Asset& a, const Asset& b) { return a.path == b.path; });
  assets_.erase(last, assets_.end());
  std::reverse(assets_.begin(), assets_.end());
}

const Asset* AssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(assets_.begin(), assets_.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  // The search yields the first path not less than the one asked for, which may be a different
  // one.
  if (it == assets_.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace kestrova::shell
