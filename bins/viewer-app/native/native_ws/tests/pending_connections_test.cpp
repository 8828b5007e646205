#include "kestrova/native_ws/pending_connections.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace kestrova::native_ws {
namespace {

constexpr std::string_view kToken = "6f1c1a52-3c2b-4f3e-9a57-0d1f2e3c4b5a";

// Connections as the pools see them: the bytes that wait unread in each, and which were dropped.
struct FakeConnections {
  std::array<std::string, 8> unread;
  std::vector<int> dropped;

  std::uint64_t add(PendingConnections& pending, int id) {
    return pending.add({.peek =
                            [this, id](std::span<char> out) {
                              const std::size_t n = std::min(out.size(), unread[id].size());
                              std::copy_n(unread[id].data(), n, out.data());
                              return n;
                            },
                        .drop = [this, id] { dropped.push_back(id); }});
  }
};

TEST(PendingConnections, PastTheOpenCapacityTheOldestOpenOneIsDropped) {
  PendingConnections pending(2, 1, kToken);
  FakeConnections conns;
  const auto a = conns.add(pending, 1);
  const auto b = conns.add(pending, 2);
  pending.settle(a);  // admitted or gone: no longer waiting, never dropped
  conns.add(pending, 3);
  EXPECT_TRUE(conns.dropped.empty());
  // Bytes short of the token are no proof, however far they got.
  conns.unread[2] = "GET /" + std::string(kToken.substr(0, 35));
  conns.add(pending, 4);
  EXPECT_EQ(conns.dropped, std::vector<int>{2});
  EXPECT_FALSE(pending.prove(b)) << "a dropped connection is never admitted";
  pending.settle(b);  // already dropped: nothing happens
  conns.add(pending, 5);
  EXPECT_EQ(conns.dropped, (std::vector<int>{2, 3}));
  EXPECT_EQ(pending.open_size(), 2u);
}

// A proven connection holds a reserved place: no number of newcomers drops it, and the
// reserved places are for proven connections only.
TEST(PendingConnections, AProvenConnectionIsNeverDropped) {
  PendingConnections pending(2, 1, kToken);
  FakeConnections conns;
  const auto page = conns.add(pending, 1);
  ASSERT_TRUE(pending.prove(page));
  for (int id = 2; id < 8; ++id) conns.add(pending, id);
  EXPECT_EQ(conns.dropped, (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(pending.open_size(), 2u);
  EXPECT_EQ(pending.reserved_size(), 1u);

  PendingConnections other(2, 1, kToken);
  const auto first = conns.add(other, 1);
  const auto second = conns.add(other, 2);
  ASSERT_TRUE(other.prove(first));
  EXPECT_FALSE(other.prove(second)) << "the reserved pool is full";
  other.settle(first);
  EXPECT_TRUE(other.prove(second));
}

// The page's request may be in its socket before its reader has looked at it: the oldest
// connection's unread bytes decide whether it is dropped or moved to a reserved place.
TEST(PendingConnections, ARequestWaitingUnreadWithTheTokenMovesInsteadOfBeingDropped) {
  const std::string token(kToken);
  struct Row {
    const char* name;
    std::string unread;
    std::size_t reserved_places;
    bool moved;
  };
  const Row rows[] = {
      {"silent", "", 1, false},
      {"the page's request", "GET /" + token + "?session=s HTTP/1.1\r\n", 1, true},
      {"just the token", "GET /" + token, 1, true},
      {"one byte short", "GET /" + token.substr(0, 35), 1, false},
      {"a wrong token", "GET /" + std::string(36, '0'), 1, false},
      {"the token behind a longer path", "GET /x/" + token, 1, false},
      {"the page's request, reserved pool full", "GET /" + token, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PendingConnections pending(1, row.reserved_places, kToken);
    FakeConnections conns;
    conns.unread[1] = row.unread;
    const auto oldest = conns.add(pending, 1);
    conns.add(pending, 2);
    EXPECT_EQ(conns.dropped.empty(), row.moved);
    EXPECT_EQ(pending.prove(oldest), row.moved);
    EXPECT_EQ(pending.reserved_size(), row.moved ? 1u : 0u);
    EXPECT_EQ(pending.open_size(), 1u);
  }
}

}  // namespace
}  // namespace kestrova::native_ws
