// Every file of a built folder is in its generated table, under its URL path, and
// decodes to the same bytes; the table holds nothing else. Built once per embedded folder.

#include "kestrova/shell/asset_lookup.hpp"
#include "kestrova/shell/brotli.hpp"

#include KR_EMBED_HEADER

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace kestrova::shell {
namespace {

namespace fs = std::filesystem;

TEST(EmbeddedAssets, EveryBuiltFileIsServedWithItsBytes) {
  const fs::path root = KR_EMBED_ROOT;
  const AssetTable table = KR_EMBED_FUNCTION();
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string key = "/" + fs::relative(entry.path(), root).generic_string();
    on_disk.insert(key);
    SCOPED_TRACE(key);
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> expected((std::istreambuf_iterator<char>(in)), {});

    const Asset* asset = table.find(key);
    ASSERT_NE(asset, nullptr);
    auto decoded = brotli_decode(asset->brotli);
    ASSERT_TRUE(decoded) << decoded.error().chain();
    EXPECT_EQ(*decoded, expected);

    auto served = serve_asset(table, key);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->path, key);
    EXPECT_EQ(served->body, expected);
  }
  EXPECT_FALSE(on_disk.empty());
  std::set<std::string> in_table;
  for (const Asset& a : table.assets()) in_table.insert(std::string(a.path));
  EXPECT_EQ(in_table, on_disk);
  EXPECT_TRUE(on_disk.contains("/index.html"));
}

}  // namespace
}  // namespace kestrova::shell
