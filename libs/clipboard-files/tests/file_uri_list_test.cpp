/*
 * Checks the conversion between paths and clipboard bodies by round trips and by exact text. None
 * of the paths needs to exist, since only strings are compared.
 */
#include "kestrova/clipboard_files/file_uri_list.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace kestrova::clipboard_files {
namespace {

using Paths = std::vector<std::string>;

TEST(FileUriList, PathsSurviveBothBodiesInOrder) {
  // The paths hold a space, "#", "%" and bytes beyond ASCII, which have to be escaped in a URI and
  // come back unchanged.
  const Paths paths = {"/tmp/plain.txt", "/tmp/with space/and#hash%.txt", "/home/z\xc3\xbc" "rich/\xe6\x96\x87.png",
                       "/no/such/file"};
  const auto uris = file_uris(paths);
  ASSERT_EQ(uris.size(), paths.size());
  EXPECT_EQ(uris[1], "file:///tmp/with%20space/and%23hash%25.txt");
  EXPECT_EQ(paths_from_uri_lines(uri_list_body(uris)), paths);
  EXPECT_EQ(paths_from_uri_lines(gnome_copied_files_body(uris)), paths);
  // 21 characters of URI, 2 of line end and the first 3 of the next entry make 26.
  EXPECT_EQ(uri_list_body(uris).substr(0, 26), "file:///tmp/plain.txt\r\nfil");
  EXPECT_EQ(gnome_copied_files_body(uris).substr(0, 27), "copy\nfile:///tmp/plain.txt\n");
}

TEST(FileUriList, RelativePathsStartAtTheCurrentFolder) {
  const Paths paths = {"notes.txt", ""};
  const auto uris = file_uris(paths);
  ASSERT_EQ(uris.size(), 1u) << "an empty path names no file";
  EXPECT_EQ(paths_from_uri_lines(uris[0]), Paths{(std::filesystem::current_path() / "notes.txt").string()});
}

TEST(FileUriList, ReadingSkipsWhatIsNoLocalFile) {
  struct Case {
    const char* name;
    std::string body;
    Paths expected;
  };
  // In the last case the literal is split after \xbd because the "b" that follows is a hex digit
  // and would join the escape.
  const Case cases[] = {
      {"empty", "", {}},
      {"comments, blank lines and other schemes",
       "# a comment\r\n\r\nhttps://example.org/x\r\nfile:///a/b\r\nnot a uri\r\nfile:///c%20d\r\n", {"/a/b", "/c d"}},
      {"cut from a file manager, no final line end", "cut\nfile:///x\nfile:///y", {"/x", "/y"}},
      {"a host name is allowed and dropped", "file://localhost/etc/hosts\n", {"/etc/hosts"}},
      {"bytes that are not UTF-8 become U+FFFD", "file:///tmp/a%FFb\n", {"/tmp/a\xef\xbf\xbd" "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(paths_from_uri_lines(c.body), c.expected);
  }
}

TEST(FileUriList, EmptyListGivesEmptyBodies) {
  EXPECT_TRUE(file_uris({}).empty());
  EXPECT_EQ(uri_list_body({}), "");
  // The operation word stands even with no files, and without a line end.
  EXPECT_EQ(gnome_copied_files_body({}), "copy");
}

}  // namespace
}  // namespace kestrova::clipboard_files
