/*
 * Follows a request from its path to the bytes served: resolve_asset picks an entry of the table,
 * and serve_asset also decodes its Brotli stream and names its type. The fixture stores each file
 * with its own path as content, so a served body tells which entry answered. The last three tests
 * check the table, the codec and the type lookup by themselves, without the fixture.
 */
#include "kestrova/shell/asset_lookup.hpp"
#include "kestrova/shell/brotli.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::shell {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A table over files whose contents name their own path, so a row can see which answered.
class AssetLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* path : {"/index.html", "/about.html", "/docs/index.html", "/_app/immutable/entry/start.Ab1-_x9Z.js",
                             "/_app/version.json", "/favicon.png", "/a b.txt", "/100%.txt", "/%41.txt"}) {
      // value() throws if encoding fails, so a broken fixture stops the test before any row runs.
      stored_[path] = brotli_encode(bytes(path)).value();
    }
    std::vector<Asset> assets;
    for (const auto& [path, data] : stored_) assets.push_back({path, data});
    table_ = AssetTable(std::move(assets));
  }

  // Compressed content by path. It stays a member after SetUp because tests take streams from it
  // for tables of their own.
  std::map<std::string, std::vector<std::uint8_t>> stored_;
  AssetTable table_;
};

TEST_F(AssetLookupTest, RequestPathsResolveInOrder) {
  struct Row {
    const char* name;
    const char* request;
    const char* served;
  };
  // A path that matches nothing gets the start document, not an error, so deep links work.
  // "/about//" loses one slash only, and "/about/" with a slash left finds no file. Dot segments
  // are not resolved: "/docs/../about.html" does not reach the existing about page. "/%2541.txt"
  // decodes to the stored "/%41.txt"; a second decoding would ask for "/A.txt" and end at the
  // start document.
  const Row rows[] = {
      {"root", "/", "/index.html"},
      {"empty", "", "/index.html"},
      {"exact file", "/_app/version.json", "/_app/version.json"},
      {"html appended", "/about", "/about.html"},
      {"trailing slash dropped", "/about/", "/about.html"},
      {"only one trailing slash dropped", "/about//", "/index.html"},
      {"folder index", "/docs", "/docs/index.html"},
      {"folder index with slash", "/docs/", "/docs/index.html"},
      {"deep link", "/app/sessions/5f0e", "/index.html"},
      {"unknown file", "/nope.js", "/index.html"},
      {"percent-encoded space", "/a%20b.txt", "/a b.txt"},
      {"percent-encoded letters", "/%61bout", "/about.html"},
      {"percent-encoded slash", "/docs%2F", "/docs/index.html"},
      {"percent sign itself", "/100%25.txt", "/100%.txt"},
      {"decoded once only", "/%2541.txt", "/%41.txt"},
      {"stray percent kept", "/100%.txt", "/100%.txt"},
      {"bad escape kept", "/%zzabout", "/index.html"},
      {"dot-dot segment", "/docs/../about.html", "/index.html"},
      {"encoded dot-dot", "/docs/%2e%2e/about.html", "/index.html"},
      {"dot-dot above root", "/../../etc/passwd", "/index.html"},
      {"key without leading slash", "favicon.png", "/favicon.png"},
      {"hashed module", "/_app/immutable/entry/start.Ab1-_x9Z.js", "/_app/immutable/entry/start.Ab1-_x9Z.js"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Asset* asset = resolve_asset(table_, row.request);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->path, row.served);
    // The body equals the expected path only if the right entry was picked and its stream was
    // decoded whole.
    auto served = serve_asset(table_, row.request);
    ASSERT_TRUE(served) << served.error().chain();
    EXPECT_EQ(served->body, bytes(row.served));
    EXPECT_EQ(served->mime_type, mime_type_for(row.served));
  }
}

TEST_F(AssetLookupTest, NothingAnswersWithoutTheStartDocument) {
  // One valid file but no "/index.html", so the fallback has nothing to give.
  AssetTable no_index({{"/app.js", stored_["/about.html"]}});
  EXPECT_EQ(resolve_asset(no_index, "/"), nullptr);
  EXPECT_EQ(resolve_asset(AssetTable(), "/index.html"), nullptr);
  auto served = serve_asset(no_index, "/missing");
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().message(), "no asset answers /missing");
  // An exact match does not depend on the start document being there.
  EXPECT_NE(resolve_asset(no_index, "/app.js"), nullptr);
}

TEST_F(AssetLookupTest, CorruptStoredStreamFailsTheRequest) {
  std::vector<std::uint8_t> truncated = stored_["/index.html"];
  // Half a stream begins validly and then stops; it has to fail and not serve a shortened page.
  truncated.resize(truncated.size() / 2);
  const std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  AssetTable broken({{"/index.html", truncated}, {"/x.js", garbage}});
  // "/" leads to the truncated start document and "/x.js" to the garbage, so both kinds of damage
  // are requested.
  for (const char* request : {"/", "/x.js"}) {
    SCOPED_TRACE(request);
    auto served = serve_asset(broken, request);
    ASSERT_FALSE(served);
    // Only the start is compared: the message must name the path, while the decoder's own wording
    // is left open.
    EXPECT_TRUE(served.error().message().starts_with("decode /"));
  }
}

TEST(AssetTable, LaterEntryForTheSamePathWins) {
  const std::vector<std::uint8_t> first{1}, second{2};
  // Three entries for two paths, so the size is 2 and "/a" holds the second content. The single
  // bytes need not be valid streams, since nothing here decodes them.
  AssetTable table({{"/a", first}, {"/b", first}, {"/a", second}});
  ASSERT_EQ(table.size(), 2u);
  ASSERT_NE(table.find("/a"), nullptr);
  EXPECT_EQ(table.find("/a")->brotli[0], 2);
  EXPECT_EQ(table.find("/c"), nullptr);
}

TEST(Brotli, RoundTripsAndRejectsBrokenStreams) {
  std::vector<std::uint8_t> big(300'000);
  // Gives the same bytes on every run without a short repeating pattern: index 100 gives 791900 ^
  // 3, whose low byte is 95.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>((i * 7919) ^ (i >> 5));
  // Empty content must survive too. Its stream is not empty: zero bytes of input count as a
  // truncated stream, as the last check shows.
  for (const auto& data : {std::vector<std::uint8_t>{}, bytes("hello"), big}) {
    auto packed = brotli_encode(data, 5);
    ASSERT_TRUE(packed);
    auto unpacked = brotli_decode(*packed);
    ASSERT_TRUE(unpacked) << unpacked.error().chain();
    EXPECT_EQ(*unpacked, data);
  }
  auto packed = brotli_encode(bytes("trailing bytes follow")).value();
  // A complete stream followed by one more byte is refused as corrupt, so leftovers are not
  // silently ignored.
  packed.push_back(0);
  EXPECT_TRUE(brotli_decode(packed).error().is(BrotliError::Corrupt));
  EXPECT_TRUE(brotli_decode({}).error().is(BrotliError::Truncated));
}

TEST(MimeType, ByExtension) {
  // The text after the last dot decides, in any letter case, as "/logo.SVG" shows. The dot in
  // "/dir.d/file" belongs to a folder and does not count, and an extension without a known type,
  // such as "gz", gives the general binary type.
  const std::pair<const char*, const char*> rows[] = {
      {"/index.html", "text/html"},
      {"/_app/immutable/entry/start.BFf0_2a1.js", "text/javascript"},
      {"/_app/immutable/assets/0.Cc5x7nN1.css", "text/css"},
      {"/_app/version.json", "application/json"},
      {"/favicon.png", "image/png"},
      {"/logo.SVG", "image/svg+xml"},
      {"/font.woff2", "font/woff2"},
      {"/decoder.wasm", "application/wasm"},
      {"/LICENSE", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& [path, type] : rows) {
    SCOPED_TRACE(path);
    EXPECT_EQ(mime_type_for(path), type);
  }
}

}  // namespace
}  // namespace kestrova::shell
