#include "kestrova/native_ws/pending_connections.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrova::native_ws {
namespace {

TEST(PendingConnections, PastTheCapacityTheOldestWaitingIsDropped) {
  PendingConnections pending(2);
  std::vector<int> dropped;
  auto add = [&](int id) { return pending.add([&dropped, id] { dropped.push_back(id); }); };
  const auto a = add(1);
  const auto b = add(2);
  pending.settle(a);  // admitted: no longer waiting, never dropped
  add(3);
  EXPECT_TRUE(dropped.empty());
  add(4);
  EXPECT_EQ(dropped, std::vector<int>{2});
  pending.settle(b);  // already dropped: nothing happens
  add(5);
  EXPECT_EQ(dropped, (std::vector<int>{2, 3}));
  EXPECT_EQ(pending.size(), 2u);
}

}  // namespace
}  // namespace kestrova::native_ws
