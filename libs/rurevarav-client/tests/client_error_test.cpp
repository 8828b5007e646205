/*
 * Checks the text of a client error for its transport, HTTP and decode forms, and that display(),
 * fmt formatting and the converted general error all give that same text.
 */
#include "kestrova/rurevarav/client_error.hpp"

#include <gtest/gtest.h>

namespace kestrova::rurevarav {
namespace {

TEST(ClientError, DisplaysItsThreeFormats) {
  struct Row {
    const char* name;
    ClientError error;
    const char* want;
  };
  // An HTTP text keeps its colon and space when the message is empty, and a code without a known
  // reason phrase, such as 599, gets a fixed placeholder.
  const Row rows[] = {
      {"transport", ClientError::transport("Couldn't connect"), "transport: Couldn't connect"},
      {"http known", ClientError::http(401, "bad password"), "401 Unauthorized: bad password"},
      {"http empty message", ClientError::http(500, ""), "500 Internal Server Error: "},
      {"http unknown code", ClientError::http(599, "x"), "599 <unknown status code>: x"},
      {"http teapot", ClientError::http(418, "x"), "418 I'm a teapot: x"},
      {"decode", ClientError::decode("missing field `token`"), "decode: missing field `token`"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.error.display(), row.want);
    EXPECT_EQ(fmt::format("{}", row.error), row.want);
    EXPECT_EQ(row.error.to_error().message(), row.want);
    EXPECT_TRUE(row.error.to_error().is(row.error.kind()));
  }
}

}  // namespace
}  // namespace kestrova::rurevarav
