#include "kestrova/native_ws/pending_connections.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace kestrova::native_ws {
namespace {

// Connections as the list sees them: whether bytes wait in each, and which were dropped.
struct FakeConnections {
  std::array<bool, 8> has_bytes{};
  std::vector<int> dropped;

  std::optional<std::uint64_t> add(PendingConnections& pending, int id) {
    return pending.add({.has_bytes = [this, id] { return has_bytes[id]; },
                        .drop = [this, id] { dropped.push_back(id); }});
  }
};

TEST(PendingConnections, PastTheCapacityTheOldestSilentOneIsDropped) {
  PendingConnections pending(2);
  FakeConnections conns;
  const auto a = conns.add(pending, 1);
  const auto b = conns.add(pending, 2);
  pending.settle(*a);  // admitted: no longer waiting, never dropped
  conns.add(pending, 3);
  EXPECT_TRUE(conns.dropped.empty());
  conns.add(pending, 4);
  EXPECT_EQ(conns.dropped, std::vector<int>{2});
  EXPECT_FALSE(pending.mark_sending(*b)) << "a dropped connection reads nothing";
  pending.settle(*b);  // already dropped: nothing happens
  conns.add(pending, 5);
  EXPECT_EQ(conns.dropped, (std::vector<int>{2, 3}));
  EXPECT_EQ(pending.size(), 2u);
}

// Whether its bytes still wait in the socket or its reader has taken them, a connection
// that has started its request stays; with none silent the newcomer is refused.
TEST(PendingConnections, AConnectionSendingItsRequestIsNeverPushedOut) {
  PendingConnections pending(3);
  FakeConnections conns;
  const auto arriving = conns.add(pending, 1);
  const auto reading = conns.add(pending, 2);
  const auto silent = conns.add(pending, 3);
  conns.has_bytes[1] = true;
  ASSERT_TRUE(pending.mark_sending(*reading));

  const auto newer = conns.add(pending, 4);
  ASSERT_TRUE(newer);
  EXPECT_EQ(conns.dropped, std::vector<int>{3});
  EXPECT_FALSE(pending.mark_sending(*silent));

  conns.has_bytes[4] = true;
  EXPECT_FALSE(conns.add(pending, 5)) << "every waiting one is sending: the newcomer is refused";
  EXPECT_EQ(conns.dropped, std::vector<int>{3});
  EXPECT_EQ(pending.size(), 3u);

  pending.settle(*arriving);
  EXPECT_TRUE(conns.add(pending, 6));
  EXPECT_EQ(conns.dropped, std::vector<int>{3});
}

}  // namespace
}  // namespace kestrova::native_ws
